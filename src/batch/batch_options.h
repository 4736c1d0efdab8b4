// tavlok-batch's command line: -s LOGO, -o OUTDIR, -j N, -0 LIST, -k, --convert, --format,
// --fsync, --root DIR, --dry-run, --corner, --margin, --opacity, --logo-width P%,
// --logo-height P%, --quality N, --preview, --preview-count, --raw-colours, --help, --version,
// "--", long options also as --name=VALUE; its help beside the options it describes; and the
// names of NUL-separated lists.
#ifndef TAVLOK_BATCH_BATCH_OPTIONS_H
#define TAVLOK_BATCH_BATCH_OPTIONS_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "overlay/placement.h"

// --format: what a photo of another format gives with --convert.
enum ResultFormat {
    kResultOwnFormat = 0,  // its own format where the batch marks that format in place
                           // (own_format.h), the 24-bit BMP otherwise
    kResultBmp,            // the 24-bit BMP, for every photo
    kResultJpeg,           // a JPEG for every photo: a JPEG photo's marked in place, any other
                           // decoded, marked and encoded at --quality (encode.h)
    kResultPng,            // a PNG for every photo: likewise, a PNG photo's marked in place
};

struct BatchOptions {
    std::string logo;                     // -s, --secondary
    std::string output_folder;            // -o, --output-dir
    int jobs;                             // -j, --jobs; 0 until given: one per processor
                                          // the process may use
    bool skip_existing;                   // -k, --skip-existing
    bool convert;                         // --convert
    ResultFormat format;                  // --format
    bool durable;                         // --fsync: each result on the disk before its name
    bool preserve_times;                  // -p, --preserve-times: each result its photo's
                                          // time of last change
    bool dry_run;                         // --dry-run: plan and judge, write nothing
    std::string root;                     // --root: names below it keep their paths below it;
                                          // empty when not given
    std::vector<std::string> lists;       // -0, --null-list, in order; "-" is standard input
    std::vector<std::string> files;       // FILE..., then the names from the lists
    // How the logo is laid (knobs.h lists them for the -k record).
    LogoCorner corner = kCornerBottomLeft;  // --corner
    LogoMargin margin = {0, false};         // --margin
    std::int32_t opacity = 10000;           // --opacity, in hundredths of a percent
    LogoScale scale = {kScaleNone, 0};      // --logo-width, --logo-height; none: pixel for pixel
    int quality = 0;                        // --quality: of a JPEG encoded from the decoded
                                            // picture, 1 to 100; 0: encode.h's default
    std::string preview = "";               // --preview: the sheet's name in OUTDIR; empty
                                            // when not given (preview.h)
    int preview_count = 0;                  // --preview-count: photos on it at most; 0 until
                                            // given: kPreviewCount
    bool raw_colours = false;               // --raw-colours: the logo's bytes on every profile
};

enum ParseResult { kParsed = 0, kWantsHelp, kWantsVersion, kUsageError };

// Fills *options from argv; on a usage error *message says what is wrong (no newline).
ParseResult parse_batch_options(int argc, char** argv, BatchOptions* options,
                                std::string* message);

// Writes the help to standard output, with what this build's decoder takes; false when standard
// output did not take it.
bool print_help();

// The usage line and the hint at --help on standard error, after a usage error's message.
void print_usage();

// Appends the names of the NUL-separated list `list` ("-": standard input) to *files; a last
// name without a NUL after it counts too, empty names do not. A list still being written (a pipe,
// a FIFO) is waited for until its writer closes it, or until `stop` is set. Returns 0; 1 when
// `stop` came first, with the names read until then; or -1 with *message.
int read_name_list(const std::string& list, const std::atomic<int>* stop,
                   std::vector<std::string>* files, std::string* message);

#endif
