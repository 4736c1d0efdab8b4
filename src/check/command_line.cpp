// The command line of tavlok-check: its options, its help and usage texts, and one report per
// file.
#include "check/check.h"

#include <cstdio>
#include <cstring>

#include "check/shown_text.h"
#include "version/version.h"

namespace {

const char kUsage[] = "Usage: tavlok-check [-q] [--] FILE...\n";
const char kHelp[] =
    "Says for each FILE what tavlok does with it as an input image, why, and how to fix it:\n"
    "  overlaid      taken as 24-bit, and the header agrees: the blend lands on the picture\n"
    "  misread       taken as 24-bit, but the header says otherwise: the result is wrong\n"
    "  not overlaid  taken as 8-bit or 0 pixels wide: tavlok writes the main image unchanged\n"
    "  refused       tavlok prints its error lines and writes nothing\n"
    "Only the header and the file's length are read; no file is changed.\n"
    "\n"
    "  -q         print only the files that are not overlaid\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 when every FILE is overlaid, 1 when any is not, 2 for a usage error.\n";

}  // namespace

CheckVerdict check_file(const char* name, bool quiet) {
    CheckReport report;
    const CheckVerdict verdict = judge_file(name, kRoleEither, &report);
    if (quiet && verdict == kOverlaid) return verdict;
    // The name as every report line shows it; the reason and the fix show names so already.
    std::printf("%s: %s: %s\n", shown(name).c_str(), verdict_name(verdict), report.reason.c_str());
    if (!report.fix.empty()) std::printf("  fix: %s\n", report.fix.c_str());
    return verdict;
}

namespace {

// A word before "--" that begins with "-" and is more than "-" alone is an option.
bool is_option(const char* word, bool options_ended) {
    return !options_ended && word[0] == '-' && word[1] != '\0';
}

}  // namespace

int tavlok_check_main(int argc, char** argv) {
    keep_standard_descriptors_taken();
    bool quiet = false;
    bool options_ended = false;
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (!is_option(word, options_ended)) {
            ++files;
        } else if (std::strcmp(word, "--") == 0) {
            options_ended = true;
        } else if (std::strcmp(word, "-q") == 0) {
            quiet = true;
        } else if (std::strcmp(word, "--help") == 0) {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return std::fflush(stdout) == 0 ? 0 : 2;
        } else if (std::strcmp(word, "--version") == 0) {
            std::printf("tavlok-check %s\n", kTavlokVersion);
            return std::fflush(stdout) == 0 ? 0 : 2;
        } else {
            std::fprintf(stderr, "tavlok-check: unknown option %s\n%sTry tavlok-check --help.\n",
                         word, kUsage);
            return 2;
        }
    }
    if (files == 0) {
        std::fprintf(stderr, "tavlok-check: no file given\n%sTry tavlok-check --help.\n", kUsage);
        return 2;
    }
    bool all_overlaid = true;
    options_ended = false;
    for (int i = 1; i < argc; ++i) {
        if (is_option(argv[i], options_ended)) {
            options_ended = options_ended || std::strcmp(argv[i], "--") == 0;
            continue;
        }
        all_overlaid = check_file(argv[i], quiet) == kOverlaid && all_overlaid;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("tavlok-check: cannot write the report\n", stderr);
        return 2;
    }
    return all_overlaid ? 0 : 1;
}
