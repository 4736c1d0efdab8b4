// The command line of tavlok-check: its options, its help and usage texts, and one report per
// file.
#include "check/check.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "check/logo_report.h"
#include "check/shown_text.h"
#include "version/version.h"

namespace {

// Sorts the command line's words into options and file names in one pass, then checks how they
// combine, and only after that judges any file, so a usage error comes before the first report.
// Two forms share that pass: without a logo, each file goes through check_file, which judges it
// and hands the result to print_report; with one, the parsed knobs and the whole list go to
// report_logo_on_photos. Either way the exit status is settled last, since a report that cannot be
// written overrides the verdicts with 2.
const char kUsage[] = "Usage: tavlok-check [-q] [--] FILE...\n";
// The second form's synopsis, after "Usage: " in its usage errors and below kUsage in the help.
const char kLogoSynopsis[] = "tavlok-check [-q] --logo LOGO [KNOB...] [--] PHOTO...\n";
// Printed after kUsage and the indented kLogoSynopsis, so the text starts below the synopses and
// does not repeat them.
const char kHelp[] =
    "Says for each FILE what tavlok does with it as an input image, why, and how to fix it:\n"
    "  overlaid      taken as 24-bit, and the header agrees: the blend lands on the picture\n"
    "  misread       taken as 24-bit, but the header says otherwise: the result is wrong\n"
    "  not overlaid  taken as 8-bit or 0 pixels wide: tavlok writes the main image unchanged\n"
    "  refused       tavlok prints its error lines and writes nothing\n"
    "Only the header and the file's length are read; no file is changed.\n"
    "\n"
    "With --logo, says the same of LOGO (as the secondary image) and of each PHOTO (as the main\n"
    "one), and for each PHOTO where tavlok-batch would lay LOGO with the KNOBs below: the box of\n"
    "picture pixels it covers, the part of the logo over the picture and where an edge cuts it,\n"
    "its lit (not black) pixels there and how many picture pixels change, counted from both\n"
    "files' pixels; and what tavlok itself, which always lays it bottom-left at 100%, does.\n"
    "Both files are read where the logo lands.\n"
    "  --corner POSITION  bottom-left (the default), bottom, bottom-right, left, center, right,\n"
    "                     top-left, top or top-right\n"
    "  --margin N|P%      from the edges, in pixels or in % of the shorter side (default 0)\n"
    "  --opacity P%       from 0% (the photo as it is) to 100% (the blend, the default)\n"
    "  --logo-width P%    the logo laid at P% of the photo's width (--logo-height: of its\n"
    "                     height): the laid size and its box are said, and the count is left to\n"
    "                     tavlok-batch --preview, since tavlok-check resamples nothing\n"
    "  for example: tavlok-check --logo logo.bmp --corner bottom-right --margin 2% photo.bmp\n"
    "\n"
    "  -q         print only the files that are not overlaid\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 when every FILE is overlaid, 1 when any is not, 2 for a usage error.\n";

}  // namespace

void print_report(const char* name, const CheckReport& report, bool quiet) {
    if (quiet && report.verdict == kOverlaid) return;
    // The name as every report line shows it; the reason and the fix show names so already.
    std::printf("%s: %s: %s\n", shown(name).c_str(), verdict_name(report.verdict),
                report.reason.c_str());
    if (!report.fix.empty()) std::printf("  fix: %s\n", report.fix.c_str());
}

CheckVerdict check_file(const char* name, bool quiet) {
    CheckReport report;
    // Nothing here says whether the file is to be the main or the secondary image, so the advice
    // has to cover both.
    const CheckVerdict verdict = judge_file(name, kRoleEither, &report);
    print_report(name, report, quiet);
    return verdict;
}

namespace {

// A word before "--" that begins with "-" and is more than "-" alone is an option.
bool is_option(const char* word, bool options_ended) {
    // A lone "-" and an empty word count as file names. "--" itself passes this test, so the
    // caller must recognise it among the options.
    return !options_ended && word[0] == '-' && word[1] != '\0';
}

// The options of the --logo form, each with a value: as the next word or after "=".
enum LogoOption {
    // The values index kLogoOptions, so both lists must keep the same order; kNoLogoOption stays
    // last because it also serves as the number of options.
    kLogoFile = 0,
    kCorner,
    kMargin,
    kOpacity,
    kLogoWidth,
    kLogoHeight,
    kNoLogoOption,
};
const char* const kLogoOptions[] = {"--logo", "--corner", "--margin", "--opacity", "--logo-width",
                                    "--logo-height"};

// The option of `word`, with *value pointing after its "=" if it has one.
LogoOption find_logo_option(const char* word, const char** value) {
    *value = nullptr;
    for (int i = 0; i < kNoLogoOption; ++i) {
        const std::size_t length = std::strlen(kLogoOptions[i]);
        // Compares only the option's own length, so "--logo" also matches the start of
        // "--logo-width"; the character after the match settles it.
        if (std::strncmp(word, kLogoOptions[i], length) != 0) continue;
        // For "--logo-width=50%", entry 0 matches six characters but the next is '-', so the loop
        // goes on to entry 4, where '=' follows and the value is "50%".
        if (word[length] == '\0' || word[length] == '=') {
            // "--logo=" gives an empty string, not null, so the caller does not take the next word
            // as the value.
            if (word[length] == '=') *value = word + length + 1;
            return static_cast<LogoOption>(i);
        }
    }
    return kNoLogoOption;
}

// Stores one knob's value, as tavlok-batch takes it; false with *message when it is wrong.
bool apply_logo_option(LogoOption option, const char* value, const char** logo,
                       LogoKnobs* knobs, std::string* message) {
    // For the messages only; the parsers and *logo get the value as it was typed.
    const std::string shown_value = shown(value);
    std::int32_t hundredths = 0;
    switch (option) {
        // Keeps the pointer without copying, so the string must outlive its use; here it is a word
        // of argv. A repeated --logo replaces the earlier one.
        case kLogoFile: *logo = value; return true;
        case kCorner:
            if (parse_corner(value, &knobs->corner)) return true;
            *message = "--corner takes bottom-left, bottom, bottom-right, left, center, right, "
                       "top-left, top or top-right, not '" + shown_value + "'";
            return false;
        case kMargin:
            if (parse_margin(value, &knobs->margin)) return true;
            *message = "--margin takes whole pixels (0 to 1000000) or a percentage of the "
                       "shorter side (0% to 50%, two decimals at most), not '" + shown_value + "'";
            return false;
        case kOpacity:
            if (parse_percent(value, 10000, &knobs->opacity)) return true;
            *message = "--opacity takes a percentage from 0% to 100% (two decimals at most), "
                       "not '" + shown_value + "'";
            return false;
        case kLogoWidth:
        case kLogoHeight:
            // The limit is in hundredths of a percent: 10000 is 100%, and 50% is 5000. Unlike the
            // opacity, zero is refused.
            if (parse_percent(value, 10000, &hundredths) && hundredths > 0) {
                // There is one scale for both options, so a second one would silently replace the
                // first; tavlok_check_main therefore refuses the pair.
                knobs->scale = LogoScale{option == kLogoWidth ? kScaleWidth : kScaleHeight,
                                         hundredths};
                return true;
            }
            *message = std::string(kLogoOptions[option]) + " takes a percentage above 0% up to "
                       "100% (two decimals at most), not '" + shown_value + "'";
            return false;
        case kNoLogoOption: break;
    }
    return false;
}

int usage_error(const std::string& message, bool logo_form) {
    std::fprintf(stderr, "tavlok-check: %s\n", message.c_str());
    if (logo_form) {
        std::fprintf(stderr, "Usage: %s", kLogoSynopsis);
    } else {
        std::fputs(kUsage, stderr);
    }
    std::fputs("Try tavlok-check --help.\n", stderr);
    // Always 2, so that a caller can print the error and leave in one return statement.
    return 2;
}

}  // namespace

int tavlok_check_main(int argc, char** argv) {
    keep_standard_descriptors_taken();
    bool quiet = false;
    bool options_ended = false;
    std::vector<const char*> files;
    const char* logo = nullptr;
    const char* first_knob = nullptr;  // the first option of the --logo form given
    bool width_given = false;
    bool height_given = false;
    LogoKnobs knobs = default_logo_knobs();
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        const char* value = nullptr;
        LogoOption logo_option = kNoLogoOption;
        // Tested first, so that after "--" even "--help" is taken as a file name.
        if (!is_option(word, options_ended)) {
            files.push_back(word);
        } else if (std::strcmp(word, "--") == 0) {
            options_ended = true;
        } else if (std::strcmp(word, "-q") == 0) {
            quiet = true;
        } else if (std::strcmp(word, "--help") == 0) {
            std::fputs(kUsage, stdout);
            std::printf("       %s", kLogoSynopsis);
            std::fputs(kHelp, stdout);
            // Help ends the run at once: later words are not looked at, but a wrong word before it
            // has already ended the run with 2. The flush brings out a failed write, which also
            // gives 2.
            return std::fflush(stdout) == 0 ? 0 : 2;
        } else if (std::strcmp(word, "--version") == 0) {
            std::printf("tavlok-check %s\n", kTavlokVersion);
            return std::fflush(stdout) == 0 ? 0 : 2;
        } else if ((logo_option = find_logo_option(word, &value)) != kNoLogoOption) {
            if (value == nullptr) {
                if (i + 1 >= argc) {
                    return usage_error(std::string("option ") + word + " needs a value", true);
                }
                // The next word is taken whatever it looks like: in "--logo -q", "-q" is the
                // logo's name and does not set quiet.
                value = argv[++i];
            }
            std::string message;
            if (!apply_logo_option(logo_option, value, &logo, &knobs, &message)) {
                return usage_error(message, true);
            }
            // The name comes from the table, not from the word, so "--margin=2%" is reported as
            // "--margin". --logo is left out because it is what the knobs depend on.
            if (first_knob == nullptr && logo_option != kLogoFile) {
                first_knob = kLogoOptions[logo_option];
            }
            width_given = width_given || logo_option == kLogoWidth;
            height_given = height_given || logo_option == kLogoHeight;
        } else {
            std::fprintf(stderr, "tavlok-check: unknown option %s\n%sTry tavlok-check --help.\n",
                         word, kUsage);
            return 2;
        }
    }
    const bool logo_form = logo != nullptr || first_knob != nullptr;
    // Checked before the empty file list, so "--corner left" alone is told of the missing logo
    // rather than of a missing photo. Past this point, logo_form means that a logo was given.
    if (logo == nullptr && first_knob != nullptr) {
        return usage_error(std::string(first_knob) + " is a knob of --logo LOGO, which is not "
                           "given", true);
    }
    if (width_given && height_given) {
        return usage_error("--logo-width and --logo-height: give one of the two", true);
    }
    if (files.empty()) {
        return usage_error(logo_form ? "no photo given" : "no file given", logo_form);
    }
    int status = 0;
    if (logo != nullptr) {
        status = report_logo_on_photos(logo, knobs, files.data(), static_cast<int>(files.size()),
                                       quiet);
    } else {
        bool all_overlaid = true;
        for (const char* file : files) {
            // check_file must stay on the left of &&: the other way round, the first file not
            // overlaid would keep the rest from being judged and reported.
            all_overlaid = check_file(file, quiet) == kOverlaid && all_overlaid;
        }
        status = all_overlaid ? 0 : 1;
    }
    // Output is buffered, so a full disk may show only at the flush; ferror also catches a write
    // that failed earlier, while reports were being printed.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("tavlok-check: cannot write the report\n", stderr);
        return 2;
    }
    return status;
}
