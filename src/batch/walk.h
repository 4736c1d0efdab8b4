// The walk turns the inputs as given, files and folders, into the list of photos to mark, each
// with the path its result takes below OUTDIR.
//
// A file given directly (on the command line or in a -0 list) keeps its base name: `a/b/x.bmp`
// makes OUTDIR/x.bmp. With a root folder (--root DIR), a name below DIR keeps its path below
// DIR instead: `photos/2024/x.bmp` with the root `photos` makes OUTDIR/2024/x.bmp, as the walk of
// `photos` would, and a folder given below DIR is walked with its paths below DIR; a name outside
// DIR is one entry of its own, marked `outside`, which gets no result. Whether a name is below
// DIR is decided by its spelling alone (lexical_path): both are made whole from the current
// folder, "." and repeated separators dropped and each ".." taken off with the name before it,
// no link resolved, so that the path below DIR never holds "..". A folder given is walked to any depth, each folder's names in byte order,
// and every file found keeps its path below that folder: `photos/2024/x.bmp` given as `photos`
// makes OUTDIR/2024/x.bmp. In a walked folder names that begin with "." are left out (files and
// folders), symbolic links to folders are not followed, the output folder is not entered, and
// only files whose names end in one of the picked extensions (any letter case) are taken. A
// folder that cannot be listed is one entry of its own, with the error, so that it is reported
// in its place. Each folder below one given is opened from its parent's descriptor and only if
// it is a folder itself (platform.h, hold_folder_below): one that turns into a symbolic link
// while the walk goes is not entered. What it leaves alone is counted (LeftAlone), for the
// report. Nothing here opens a file or prints; memory grows with the names found.
#ifndef TAVLOK_BATCH_WALK_H
#define TAVLOK_BATCH_WALK_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "batch/platform.h"

// Which files a walked folder gives: BMP files only, or every picture format that a conversion
// can read as well.
enum PickedExtensions { kPickBmp = 0, kPickEveryPicture };

struct WalkedInput {
    std::string path;   // the name to open: as given, or a walked folder's name and the path below
    std::size_t below;  // path.substr(below) is the result's path below OUTDIR
    int folder_error;   // 0, or the errno of a folder that could not be listed (path names it)
    bool regular;       // the walk's stat or listing found a regular file (so no FIFO) there
    // Found in a walked folder: opened from the folder given, path.substr(0, below), through
    // folders that are no symbolic links, and itself not through one unless `link`, found as a
    // symbolic link to a file. A file given directly is opened by its name as given.
    bool walked;
    bool link;
    bool outside;        // given outside the root folder: read nothing, make no result
    std::string prefix;  // with a root: the path below it of path.substr(0, below) (may be "")
};

// The input's path below OUTDIR, before any conversion of its name: path.substr(below) after
// `prefix` and a '/' (when both are there).
std::string input_below(const WalkedInput& input);

struct WalkRules {
    PickedExtensions extensions;
    bool output_known;   // the output folder exists and `output` is which folder it is
    FileId output;
    bool rooted;         // --root: names keep their paths below the root
    std::string root;    // ... its lexical_path
    std::string current; // the current folder, whole, as the system gives it
};

// `name` made whole from `current` (a whole path, as the system gives the current folder) and
// written as its names joined by '/' after a first '/', with "." and empty names left out and
// each ".." taken off with the name before it (at the top, ".." stays there); no link is
// resolved. "/" itself is "".
std::string lexical_path(const std::string& name, const std::string& current);

// What the walk of the folders given leaves alone, so that a report can count it: the files not
// taken, by kind, and the folders not entered.
struct LeftAlone {
    // Files by kind: ".heic" (an extension, in lower case), "hidden" (a name that begins with
    // "."), "" (a name without an extension of letters and digits). At most kMaxLeftAloneKinds
    // kinds; files of kinds beyond them count in `other_kinds` only.
    std::map<std::string, std::size_t> kinds;
    std::size_t files;
    std::size_t other_kinds;
    std::size_t convertible;       // of the files, those --convert would take
    std::size_t hidden_folders;
    std::size_t links_to_folders;  // not followed
};

const std::size_t kMaxLeftAloneKinds = 256;

// Whether a name found in a walked folder is taken as a photo: not hidden, with a picked
// extension.
bool picked_by_extension(const std::string& name, PickedExtensions extensions);

// The picture extension `name` ends in (.bmp .jpg .jpeg .png .tif .tiff .webp .gif .heic .heif
// .avif, any letter case), in lower case; nullptr for none. The one list of the formats that the walk picks and
// --convert renames.
const char* picture_extension(const std::string& name);

// Appends to *inputs one entry for each file given or found below a folder given, in order,
// and counts into *left (which starts empty) what the walk left alone.
void walk_inputs(const std::vector<std::string>& given, const WalkRules& rules,
                 std::vector<WalkedInput>* inputs, LeftAlone* left);

// The result's path below OUTDIR, as the output folder's filesystem compares names: with
// `folds_case`, each letter in its upper case (A to Z, and the letters of Latin-1, Greek and
// Cyrillic written in UTF-8), so that two names that the filesystem takes for one compare equal.
std::string comparable_result_name(const std::string& below, bool folds_case);

#endif
