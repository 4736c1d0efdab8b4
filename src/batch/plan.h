// The plan of a run, made before anything is written: which inputs there are (walk.h), where each
// result goes (with --convert --format own, which photos are marked in their own format:
// own_format.h, the one read of a photo here, its header), which inputs -k leaves out, and the
// refusals that stop the run: two inputs with one result (names compared as the output folder's
// filesystem compares them), a result that is an input or the logo (by device and inode), a file
// given directly with no name to give its result. Also the folders of the results, made as mkdir -p
// makes them.
#ifndef TAVLOK_BATCH_PLAN_H
#define TAVLOK_BATCH_PLAN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/record.h"
#include "batch/platform.h"
#include "batch/walk.h"

struct PlanRules {
    std::string output_folder;
    const HeldFolder* output;     // the output folder, held
    std::string logo;
    FileStamp logo_state;
    bool skip_existing;           // -k: leave out the results made from these photos and logo
    bool folds_case;              // the output folder's filesystem takes IMG and img for one
    bool names_exact;             // ... and it finds a name only as it is spelt, byte for byte
    PickedExtensions extensions;  // of the files taken in walked folders
    bool convert;                 // --convert: results of other formats are named NAME.bmp
    ResultFormat format;          // ... or, by --format, marked in their own format under their
                                  // names, or encoded and named for it (own_format.h)
    bool want_sizes;              // total_bytes is wanted (for the progress line)
    bool rooted;                  // --root: inputs keep their paths below the root (walk.h)
    std::string root;             // ... its lexical_path
    std::string current;          // the current folder, whole
};

struct Plan {
    std::vector<WalkedInput> inputs;
    std::vector<char> skipped;   // by input, 1: left out by -k
    std::size_t skipped_count;
    std::int64_t total_bytes;    // of the inputs not left out, as far as known; always known
                                 // with want_sizes
    // Whether each input was stat-ed by name (with -k, with a result there, with want_sizes):
    // then largest_bytes is the largest of those not left out; otherwise it says nothing.
    bool inputs_examined;
    std::vector<char> regular;   // by input, 1: the walk's or the plan's stat found a regular file
    std::vector<signed char> in_place;  // by input, its MarkFormat where it is marked in its own
                                        // format (its result keeps its name); -1 otherwise
    std::vector<signed char> encoded;   // by input, with --convert and not in place: the
                                        // EncodeFormat its decoded picture is written in, -1 for
                                        // the 24-bit BMP (own_format.h)
    std::int64_t largest_bytes;
    LeftAlone left_alone;        // by the walk of the folders given
};

// The path below OUTDIR of input `index`'s result: with `convert`, named .bmp where it is of
// another picture format (converted_name), .jpg or .png where it is encoded so
// (renamed_picture), its own name where it is marked in place.
std::string result_below(const Plan& plan, std::size_t index, bool convert);

// The result's path: the output folder and result_below.
std::string result_path(const std::string& output_folder, const Plan& plan, std::size_t index,
                        bool convert);

// Fills *plan from the inputs as given, with `record` read when -k is asked for. Returns 0, or
// -1 with each refusal (without "tavlok-batch: " and line end) in *refusals.
int plan_results(const std::vector<std::string>& given, const PlanRules& rules,
                 const MadeRecord& record, Plan* plan, std::vector<std::string>* refusals);

// Makes `folder` and the folders above it that are missing, as mkdir -p does, appending each
// one made to *made (the outermost first) when `made` is not null. Returns 0, or -1 with errno.
int make_folders(const std::string& folder, std::vector<std::string>* made);

#endif
