// Names of files and folders as the batch spells them: what separates the names in a path and how
// a name is put inside a folder. One set of rules for every place that builds a path, so that the
// results, their temporaries and the record of them land in the same folder whatever OUTDIR's
// spelling ends in.
#ifndef TAVLOK_BATCH_PATHS_H
#define TAVLOK_BATCH_PATHS_H

#include <string>

// Whether `c` separates the names in a path: '/' everywhere, and on Windows '\\' too. Elsewhere
// '\\' is a byte of a name like any other ("out\" is a folder of that name).
bool is_separator(char c);

// Whether a name part ends before `c`: at a separator, and on Windows at a drive's colon too
// ("C:x" is x in the drive's current folder).
bool ends_name_part(char c);

// `name` inside `folder`: a '/' goes between them unless the folder ends a name part already
// ("out/", on Windows "out\" and "C:").
std::string join_path(const std::string& folder, const std::string& name);

// The folder a path is in; empty when the path has no folder part.
std::string folder_of(const std::string& path);

#endif
