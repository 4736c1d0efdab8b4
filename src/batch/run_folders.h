// The folders a run is given, checked before any photo is read: OUTDIR made where missing and
// held, a file created there to see that it takes files and whether it folds letter case; the
// root folder of --root; and the folders a refused run made, removed again.
#ifndef TAVLOK_BATCH_RUN_FOLDERS_H
#define TAVLOK_BATCH_RUN_FOLDERS_H

#include <string>
#include <vector>

#include "batch/plan.h"

// Makes OUTDIR where it is missing (each folder made goes to *made), and checks that it is a
// folder this process can create files in, with a temporary that also tells whether its
// filesystem folds letter case. Returns 0, or -1 after printing why.
int check_output_folder(const std::string& folder, std::vector<std::string>* made,
                        bool* folds_case);

// Fills in the root's whole path and the current folder in *rules; false after printing why not.
bool use_root(const std::string& root, PlanRules* rules);

// Removes the folders a refused run made, the innermost first, so that it leaves nothing.
void remove_folders(const std::vector<std::string>& made);

#endif
