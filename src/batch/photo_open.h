// How a photo is opened, by the pass that marks it and by the plan that looks at its header:
// from the folders given, never through a link that appeared meanwhile, keeping the folder of
// the last photo held for the next one in it.
#ifndef TAVLOK_BATCH_PHOTO_OPEN_H
#define TAVLOK_BATCH_PHOTO_OPEN_H

#include <cstddef>
#include <string>

#include "batch/platform.h"
#include "batch/walk.h"

// A folder a thread keeps held while its next files are in it too (the inputs of a walked
// folder come one after another): which one, by its path (`key`), and the errno of holding it
// when that failed, which the next file tries again (for a result's folder that is a link,
// `stopped` says where: hold_folder_below).
struct KeptFolder {
    bool tried = false;
    std::string key;
    HeldFolder folder{false, -1, std::string()};
    int error = 0;
    std::size_t stopped = 0;
};

// Opens the photo `input` as open_input_file does: one given directly by its name, one found in a
// walked folder from the folder given, through folders held without following a link (kept->folder,
// the folder of the last photo opened with `kept`), itself followed only where the walk found a
// link to a file. -1 with errno when it cannot be opened.
int open_photo(const WalkedInput& input, bool known_not_fifo, KeptFolder* kept);

#endif
