// tavlok-batch's command line, parsed option by option, its help, and its NUL-separated lists of
// names.
#include "batch/batch_options.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "batch/platform.h"
#include "batch/preview_cells.h"
#include "picture/decode.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// Carries its own newline, so it is written with fputs; print_help sends it to standard output and
// print_usage to standard error.
const char kUsage[] = "Usage: tavlok-batch [OPTIONS] -s LOGO -o OUTDIR [--] FILE|FOLDER...\n";
// Stops in the middle of the --convert entry, at the indent of a description line. print_help
// writes the decoder's description there and ends the line, then goes on with kHelpEnd, so text
// added to this end would run into that description.
const char kHelp[] =
    "Lays LOGO over every photo FILE, and every .bmp file in each FOLDER and its subfolders, as\n"
    "tavlok does, one process, several threads: each result is byte for byte what 'tavlok -fi1c\n"
    "FILE -fi2c LOGO -foc RESULT -typl 0' writes, a picture in another format taken as its\n"
    "24-bit BMP (a JPEG, PNG, TIFF or WebP comes back in its own format: see --format). Photos\n"
    "are BMP files, and with --convert also JPEG, PNG, TIFF, WebP and GIF pictures and HEIF\n"
    "photos (HEIC, AVIF). LOGO is a BMP file tavlok takes or, where this build decodes (see\n"
    "--convert), a picture with transparency (a PNG with alpha, a 32-bit BMP), and with\n"
    "--convert any picture it decodes.\n"
    "A FILE's result is OUTDIR/BASENAME; a file found in a FOLDER keeps its path below FOLDER\n"
    "(names beginning with \".\" are left out, links to folders not followed); with --root DIR\n"
    "both keep their paths below DIR.\n"
    "Only files tavlok-check calls \"overlaid\" are written; every other file gets one line with\n"
    "a short reason, in input order, and one block counts them by cause with a fix for each.\n"
    "Results are given their names only when whole: an interrupted batch leaves no partial\n"
    "file. Each result has its photo's permission bits less the umask, as cp gives a copy.\n"
    "\n"
    "  -s, --secondary FILE   the logo laid over every photo; read and judged once\n"
    "  -o, --output-dir DIR   the folder of the results, made when missing\n"
    "  -j, --jobs N           number of threads (default: one per processor it may use)\n"
    "  -0, --null-list FILE   also take the NUL-separated names in FILE (\"-\": standard input)\n"
    "  -k, --skip-existing    leave out every input whose result was made from the photo and\n"
    "                         the logo as they are now (finishes an interrupted batch, and\n"
    "                         makes again what a new logo or photo changed)\n"
    "  -p, --preserve-times   give each result its photo's time of last change, as cp -p\n"
    "      --fsync            put each result on the disk before it gets its name\n"
    "      --root DIR         give each FILE and FOLDER below DIR the results a walk of DIR\n"
    "                         gives them, at their paths below DIR (for chunks of one tree:\n"
    "                         find DIR -type f -print0 | tavlok-batch --root DIR ... -0 -); a\n"
    "                         name outside DIR is not read (one line); below DIR by the\n"
    "                         spelling, from the current folder, links not resolved\n"
    "      --convert          also mark the pictures tavlok-check would convert (other BMP\n"
    "                         encodings, JPEG, PNG, TIFF, WebP, a GIF's first frame, HEIF;\n"
    "                         in a FOLDER also .jpg .jpeg .png .tif .tiff .webp .gif .heic\n"
    "                         .heif .avif files): a JPEG, PNG, TIFF or WebP into its own\n"
    "                         format (see --format), any other decoded and marked as its\n"
    "                         24-bit BMP would be;\n"
    "                         ";
// After the decoder's description: the rest of the help.
const char kHelpEnd[] =
    "      --format own|bmp|jpeg|png\n"
    "                         with --convert, what a photo of another format gives: own (the\n"
    "                         default), a .jpg or .jpeg photo a JPEG under its own name,\n"
    "                         marked in its compressed blocks (those under the logo's lit\n"
    "                         pixels re-encoded with its own tables, all others and its\n"
    "                         metadata kept as they are), a .png a PNG (depth, colour type\n"
    "                         where the blend allows, chunks kept), a .webp a WebP (lossless\n"
    "                         exact, lossy at its estimated quality, EXIF/XMP/ICCP kept), a\n"
    "                         .tif or .tiff a TIFF (layout, compression, predictor, tags and\n"
    "                         later pages kept); a GIF, and a photo of a kind not marked so\n"
    "                         (CMYK JPEG, animated PNG, JPEG-compressed or palette TIFF, ...)\n"
    "                         NAME.png, the 24-bit BMP's pixels; a HEIC, HEIF or AVIF photo\n"
    "                         NAME.jpg (at --quality); another BMP NAME.bmp; bmp, every one\n"
    "                         NAME.bmp as its 24-bit BMP would be marked; jpeg, a JPEG for\n"
    "                         every photo (a JPEG photo marked in its blocks, any other\n"
    "                         encoded at --quality); png, a PNG for every photo (a PNG photo\n"
    "                         as under own, any other the 24-bit BMP's pixels). A JPEG or PNG\n"
    "                         written so carries the photo's EXIF block and ICC profile:\n"
    "                         tavlok-batch --convert --format jpeg -s logo.png -o web photos\n"
    "      --quality N        of a JPEG encoded from the decoded picture, 1 to 100 (default\n"
    "                         90, all channels at full resolution); not of a JPEG photo\n"
    "                         marked in its blocks\n"
    "      --dry-run          plan the run and judge every input as it would, then say what it\n"
    "                         would write (NAME -> RESULT (SIZE)) and refuse, the total size\n"
    "                         and OUTDIR's free space; writes nothing, exits as the run would:\n"
    "                         tavlok-batch --dry-run -k -s logo.bmp -o out photos/\n"
    "      --corner POSITION  where the logo lies on the picture as shown (after the turn its\n"
    "                         file asks for): bottom-left (the default), bottom, bottom-right,\n"
    "                         left, center, right, top-left, top, top-right; centred along\n"
    "                         an axis at the middle of a side or the centre, at (picture -\n"
    "                         logo) / 2 rounded down; the part past the picture's edges is\n"
    "                         cut off:\n"
    "                         tavlok-batch --corner bottom-right -s logo.bmp -o out photos/\n"
    "      --margin N|P%      the logo's distance from the picture's edges at its position: N\n"
    "                         pixels, or P% of the picture's shorter side rounded down to whole\n"
    "                         pixels (at most 50%); default 0; none along a centred axis:\n"
    "                         tavlok-batch --corner top --margin 2.5% -s logo.bmp -o out photos/\n"
    "      --opacity P%       each byte under the logo moves from the photo's byte a toward the\n"
    "                         blend's byte t by P (0% to 100%, at most two decimals): it\n"
    "                         becomes a + floor((t - a) * P / 100 + 1/2); 0% leaves the\n"
    "                         photo, 100% (the default) is the blend itself:\n"
    "                         tavlok-batch --opacity 40% -s logo.bmp -o out photos/\n"
    "      --logo-width P%    lay the logo P% of each photo's width wide (above 0% up to\n"
    "                         100%, two decimals at most), its height in its own proportion,\n"
    "                         each side rounded half up; resized once for each size with the\n"
    "                         imaging library's Lanczos filter (needs it, as --convert does):\n"
    "                         tavlok-batch --logo-width 20% -s logo.png -o out photos/\n"
    "      --logo-height P%   the same by each photo's height (one of the two)\n"
    "      --preview FILE.png instead of the run, mark only its first photos (its options all\n"
    "                         as given) and write one contact sheet of them, OUTDIR/FILE.png:\n"
    "                         each result a thumbnail within 256 x 256 (Lanczos), in input\n"
    "                         order, keyed on standard output; no result, no record entry;\n"
    "                         exits 0 once it is written:\n"
    "                         tavlok-batch --preview look.png -s logo.bmp -o out photos/\n"
    "      --preview-count N  photos a preview takes, 1 to 100 (default 12)\n"
    "      --raw-colours      with --convert, on photos marked in their own format, blend the\n"
    "                         logo's bytes as they are where a photo has an ICC profile; by\n"
    "                         default the logo (taken as sRGB) is first converted into the\n"
    "                         space of a photo's RGB profile other than sRGB (relative\n"
    "                         colorimetric), so that its colours look the same on every photo;\n"
    "                         black stays black; pictures decoded and written anew (NAME.bmp,\n"
    "                         a GIF's or HEIF photo's result) never get the logo converted\n"
    "      --help             show this help and exit\n"
    "      --version          show the version and exit\n"
    "Long options also as --opt=VALUE. \"--\" ends the options.\n"
    "\n"
    "Exit status: 0 every input marked (or skipped), 1 some not marked or failed, 2 usage error,\n"
    "bad logo or OUTDIR, or two inputs with one result or a result that is an input; 128+signal\n"
    "when interrupted.\n";
const char kTry[] = "Try tavlok-batch --help.\n";

// Bounds -j and is also put into its error message, so the limit and what the user is told cannot
// drift apart.
const int kMaxJobs = 1024;

// Every option, one case each in apply_option: its switch has no default, so that an option
// added here without a case of its own fails the build (-Wswitch, an error here).
enum BatchOption { kLogo, kOutputFolder, kJobs, kNullList, kSkipExisting, kConvert, kFsync,
                  // A new option needs four things: a value here, a case in apply_option, a row in
                  // kOptions and its lines in the help. The compiler asks only for the case;
                  // without the row the option is reported as unknown.
                  kRoot, kPreserveTimes, kFormat, kDryRun, kCorner, kMargin, kOpacity,
                  kLogoWidth, kLogoHeight, kQuality, kPreview,
                  kPreviewCount, kRawColours };

// One row of the command line's vocabulary: find_option matches a word against the names, and the
// row's option then selects the case in apply_option.
struct OptionName {
    BatchOption option;
    char short_name;         // the letter after "-"; none ('\0') for a long option only
    const char* long_name;   // the word after "--"
    // Decides whether parse_batch_options may take the next word as the value. For an option
    // without one, even an attached value is a usage error.
    bool takes_value;
};

// Looked up by name, so the order of the rows does not matter. --help, --version and "--" have no
// row because parse_batch_options handles them before it searches here.
const OptionName kOptions[] = {
    {kLogo, 's', "secondary", true},        {kOutputFolder, 'o', "output-dir", true},
    {kJobs, 'j', "jobs", true},             {kNullList, '0', "null-list", true},
    {kSkipExisting, 'k', "skip-existing", false}, {kConvert, '\0', "convert", false},
    {kFsync, '\0', "fsync", false},        {kRoot, '\0', "root", true},
    {kPreserveTimes, 'p', "preserve-times", false}, {kFormat, '\0', "format", true},
    {kDryRun, '\0', "dry-run", false},
    {kLogoWidth, '\0', "logo-width", true}, {kLogoHeight, '\0', "logo-height", true},
    {kCorner, '\0', "corner", true},        {kMargin, '\0', "margin", true},
    {kOpacity, '\0', "opacity", true},
    {kQuality, '\0', "quality", true},
    {kPreview, '\0', "preview", true},      {kPreviewCount, '\0', "preview-count", true},
    {kRawColours, '\0', "raw-colours", false},
};

// A whole number from `least` to `most`, nothing before or after it (-j, --quality, --preview-count).
bool parse_number(const char* value, int least, int most, int* number) {
    // Stays local until every check has passed, so a refused value leaves the caller's field as it
    // was.
    int n = 0;
    const char* end = value + std::strlen(value);
    const std::from_chars_result parsed = std::from_chars(value, end, n);
    // from_chars skips no blanks and takes no plus sign, so " 4" and "+4" fail, as does an empty
    // value. The test against end refuses "4x", which would otherwise read as 4, and a number too
    // large for int comes back as an error in ec.
    if (parsed.ec != std::errc() || parsed.ptr != end || n < least || n > most) return false;
    *number = n;
    return true;
}

// --logo-width's and --logo-height's value: a percentage above 0% up to 100%; one of the two.
bool apply_scale(LogoScaleSide side, const char* value, BatchOptions* options,
                 std::string* message) {
    // Serves only the message, so that it names the option the user typed.
    const char* name = side == kScaleWidth ? "--logo-width" : "--logo-height";
    std::int32_t hundredths = 0;
    // The percentage is held in hundredths of a percent, so 12.5% is 1250 and the limit 10000 is
    // 100%. Zero needs its own test because the same parser serves --opacity, where 0% is valid.
    if (!parse_percent(value, 10000, &hundredths) || hundredths == 0) {
        *message = std::string(name) + " takes a percentage above 0% up to 100% (12.5%), not '" +
                   value + "'";
        return false;
    }
    // The same side given twice passes and the later value wins; the other side is refused
    // whichever of the two came first.
    if (options->scale.side != kScaleNone && options->scale.side != side) {
        *message = "--logo-width and --logo-height: give one of the two (the other side follows "
                   "the logo's proportion)";
        return false;
    }
    // Side and size are stored together, so side differing from kScaleNone is what marks the
    // option as given.
    options->scale = LogoScale{side, hundredths};
    return true;
}

// Stores one option's value; false with *message when the value is wrong.
bool apply_option(BatchOption option, const char* value, BatchOptions* options,
                  std::string* message) {
    // Cases that only set a flag ignore the value, which is an empty string for them. A
    // single-valued option given twice keeps the later value.
    switch (option) {
        case kLogo: options->logo = value; return true;
        case kOutputFolder: options->output_folder = value; return true;
        // The one option that accumulates: each -0 adds a list, kept in the order given. The list
        // is only named here; read_name_list reads it.
        case kNullList: options->lists.push_back(value); return true;
        case kSkipExisting: options->skip_existing = true; return true;
        case kConvert: options->convert = true; return true;
        case kFsync: options->durable = true; return true;
        case kPreserveTimes: options->preserve_times = true; return true;
        case kDryRun: options->dry_run = true; return true;
        case kRawColours: options->raw_colours = true; return true;
        case kPreview:
            // An empty name would make the preview a whole run.
            if (value[0] != '\0') {
                options->preview = value;
                return true;
            }
            *message = "--preview takes the sheet's file name, not an empty name";
            return false;
        case kPreviewCount:
            // Starting at 1 keeps 0 free to mean that no count was given, which
            // parse_batch_options relies on when it looks for a count without a preview.
            if (parse_number(value, 1, kMaxPreviewCount, &options->preview_count)) return true;
            *message = "--preview-count takes a number of photos from 1 to " +
                       std::to_string(kMaxPreviewCount) + ", not '" + value + "'";
            return false;
        case kFormat:
            // The word must match whole and in the same case: "jpeg" is taken, "JPEG" and "jpg" go
            // on to the message.
            for (const auto& format : {std::make_pair("own", kResultOwnFormat),
                                       std::make_pair("bmp", kResultBmp),
                                       std::make_pair("jpeg", kResultJpeg),
                                       std::make_pair("png", kResultPng)}) {
                if (std::strcmp(value, format.first) != 0) continue;
                options->format = format.second;
                return true;
            }
            *message = std::string("--format takes own, bmp, jpeg or png, not '") + value + "'";
            return false;
        case kQuality:
            // As with the preview count, 0 is refused because in the options it stands for the
            // default quality.
            if (parse_number(value, 1, 100, &options->quality)) return true;
            *message = std::string("--quality takes a whole number from 1 to 100, not '") +
                       value + "'";
            return false;
        case kRoot:
            // An empty root in the options means that --root was not given, so an empty value
            // would silently drop the option instead of failing.
            if (value[0] != '\0') {
                options->root = value;
                return true;
            }
            *message = "--root takes a folder, not an empty name";
            return false;
        case kLogoWidth: return apply_scale(kScaleWidth, value, options, message);
        case kLogoHeight: return apply_scale(kScaleHeight, value, options, message);
        case kCorner:
            if (parse_corner(value, &options->corner)) return true;
            *message = std::string("--corner takes bottom-left, bottom, bottom-right, left, "
                                   "center, right, top-left, top or top-right, not '") +
                       value + "'";
            return false;
        case kMargin:
            if (parse_margin(value, &options->margin)) return true;
            *message = std::string("--margin takes whole pixels up to 1000000 or a percentage "
                                   "up to 50% (at most two decimals), not '") +
                       value + "'";
            return false;
        case kOpacity:
            // 10000 is 100%, so 40% is stored as 4000. Unlike the logo's width and height, 0% is
            // accepted and leaves the photo's bytes unchanged.
            if (parse_percent(value, 10000, &options->opacity)) return true;
            *message = std::string("--opacity takes a percentage from 0% to 100% (at most two "
                                   "decimals), not '") +
                       value + "'";
            return false;
        case kJobs:
            // 0 cannot be typed: in the options it means one thread for each processor the process
            // may use.
            if (parse_number(value, 1, kMaxJobs, &options->jobs)) return true;
            *message = "-j takes a number of threads from 1 to " + std::to_string(kMaxJobs) +
                       ", not '" + value + "'";
            return false;
    }
    // Every case above returns, so only a value outside the enumeration would come here; it counts
    // as a wrong value.
    return false;
}

// Finds the option of `word` (after the dashes); *inline_value gets what follows "=" or, for a
// short option, the rest of the word.
const OptionName* find_option(const char* word, const char** inline_value) {
    *inline_value = nullptr;
    // The caller passes only words that start with "-" and have at least one more character, so
    // word[1] is never the terminator.
    if (word[1] == '-') {
        const char* name = word + 2;
        const char* equals = std::strchr(name, '=');
        // The name ends at the first "=", so a value may contain more of them: "--root=a=b" is the
        // option root with the value "a=b".
        std::size_t length = equals != nullptr ? static_cast<std::size_t>(equals - name)
                                               : std::strlen(name);
        for (const OptionName& option : kOptions) {
            // Comparing lengths first asks for the full name. Abbreviations such as "--prev" are
            // not found, and "--preview" is never mistaken for "--preview-count".
            if (std::strlen(option.long_name) == length &&
                std::strncmp(option.long_name, name, length) == 0) {
                // "--root=" yields an empty string, not null: the value counts as given, so the
                // next word is not consumed and apply_option judges the empty value.
                if (equals != nullptr) *inline_value = equals + 1;
                return &option;
            }
        }
        return nullptr;
    }
    for (const OptionName& option : kOptions) {
        if (option.short_name != '\0' && option.short_name == word[1]) {
            // "-j4" gives the value "4". An "=" is not special after a short option: "-j=4" gives
            // "=4", which parse_number refuses.
            if (word[2] != '\0') *inline_value = word + 2;
            return &option;
        }
    }
    return nullptr;
}

}  // namespace

// Reads the words from left to right and stops at the first error or at --help or --version, so
// *options is complete only after kParsed. The reset fills the first twelve fields by position, so
// a field inserted among them in BatchOptions needs its value at the same place here; the later
// fields take the defaults written in the struct.
ParseResult parse_batch_options(int argc, char** argv, BatchOptions* options,
                                std::string* message) {
    *options = BatchOptions{std::string(), std::string(), 0, false, false, kResultOwnFormat,
                            false, false, false, std::string(), {}, {}};
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        // Files and options may be mixed in any order. A lone "-" is a file name here; it means
        // standard input only as the value of -0.
        if (options_ended || word[0] != '-' || word[1] == '\0') {
            options->files.push_back(word);
            continue;
        }
        // Only the first "--" is dropped; a second one is caught by the test above and becomes a
        // file name.
        if (std::strcmp(word, "--") == 0) {
            options_ended = true;
            continue;
        }
        // Returns before the checks for a logo, a folder and files, so the help needs no other
        // option. An error in an earlier word is still reported first.
        if (std::strcmp(word, "--help") == 0) return kWantsHelp;
        if (std::strcmp(word, "--version") == 0) return kWantsVersion;
        const char* value = nullptr;
        const OptionName* option = find_option(word, &value);
        if (option == nullptr) {
            *message = std::string("unknown option ") + word;
            return kUsageError;
        }
        // This also refuses grouped short flags: "-kp" is found as -k with the value "p", so the
        // two must be written "-k -p".
        if (!option->takes_value && value != nullptr) {
            *message = std::string("option ") + word + " takes no value";
            return kUsageError;
        }
        if (option->takes_value && value == nullptr) {
            // An inline value has already been ruled out, so the value has to be the next word;
            // without this test the read below would go past the last argument.
            if (i + 1 >= argc) {
                *message = std::string("option ") + word + " needs a value";
                return kUsageError;
            }
            // The next word is taken whatever it looks like: "-0 -" names standard input, and "-o
            // -k" names a folder "-k". Advancing i keeps the loop from reading it again as an
            // option or a file.
            value = argv[++i];
        }
        if (!apply_option(option->option, value != nullptr ? value : "", options, message)) {
            return kUsageError;
        }
    }
    // The checks from here on concern several options at once, so they wait until all words are
    // read and do not depend on their order. An empty value, as in -s "", counts as not given.
    if (options->logo.empty()) {
        *message = "no logo given (-s LOGO)";
        return kUsageError;
    }
    if (options->output_folder.empty()) {
        *message = "no output folder given (-o OUTDIR)";
        return kUsageError;
    }
    // A list is enough even though it has not been read yet, so a list that turns out to hold no
    // names passes this check.
    if (options->files.empty() && options->lists.empty()) {
        *message = "no file given";
        return kUsageError;
    }
    if (!options->preview.empty() && options->dry_run) {
        *message = "--preview marks photos to show them, --dry-run marks none: give one of them";
        return kUsageError;
    }
    // The count is 0 until given and at least 1 afterwards, so a value above 0 proves that the
    // option was used.
    if (options->preview.empty() && options->preview_count > 0) {
        *message = "--preview-count needs --preview FILE.png";
        return kUsageError;
    }
    return kParsed;
}

// Gathers bytes into one name until a NUL ends it. Names are appended as they are completed, so
// after a stop or an error *files still holds those read before it.
int read_name_list(const std::string& list, const std::atomic<int>* stop,
                   std::vector<std::string>* files, std::string* message) {
    // Only the exact word "-" means standard input; a file of that name can be given as "./-".
    const bool from_stdin = list == "-";
    const int in = from_stdin ? 0 : open_name_list(list.c_str());
    if (in < 0) {
        *message = "cannot open the list " + list + ": " + std::strerror(errno);
        return -1;
    }
#ifdef _WIN32
    // In text mode Windows would turn CR LF into LF and take a Ctrl-Z byte as the end of input,
    // which would alter or cut the names.
    if (from_stdin) _setmode(0, _O_BINARY);
#endif
    // Lives outside the read loop because a name may be split between two reads: "pho" at the end
    // of one chunk and "to.bmp" with its NUL at the start of the next make one name.
    std::string name;
    char chunk[65536];
    // Set by a NUL after an empty name too; it records that the input uses NULs at all, which the
    // check for a list of lines needs.
    bool any_nul = false;
    long got = 0;
    // A positive result is the number of bytes read, 0 the end of the list, -2 a stop, and another
    // negative value an error described by errno.
    while ((got = read_unless_stopped(in, chunk, sizeof chunk, stop)) > 0) {
        for (long i = 0; i < got; ++i) {
            if (chunk[i] != '\0') {
                name.push_back(chunk[i]);
                continue;
            }
            any_nul = true;
            // Two NULs in a row add nothing: "a", NUL, NUL, "b", NUL gives the names "a" and "b".
            if (!name.empty()) {
                files->push_back(name);
                name.clear();
            }
        }
    }
    // Saved before the close, which may change errno, so that the message below gives the reason
    // the read failed.
    const int error = errno;
    // Standard input was not opened here, so it is left open.
    if (!from_stdin) close_file(in);
    // Has to come before the test for errors, since -2 is negative too. The unfinished name is
    // dropped, because its missing end could make it another file's name.
    if (got == -2) return 1;
    if (got < 0) {
        *message = "cannot read the list " + list + ": " + std::strerror(error);
        return -1;
    }
    // A list of lines (find -print, ls) would be one name with newlines in it: say what it is.
    if (!any_nul && name.find('\n') != std::string::npos) {
        *message = "the list " + list + " holds no NUL, only lines: -0 takes names that each end "
                   "in a NUL (find ... -print0)";
        return -1;
    }
    // Reached only at the end of the list. A single name with neither a NUL nor a newline is
    // accepted, and a newline inside a name is fine once a NUL has been seen.
    if (!name.empty()) files->push_back(name);
    return 0;
}

bool print_help() {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    // The temporary string lives until the whole puts call is done, so its c_str() stays valid.
    // puts adds the newline that ends the line kHelp left open.
    std::puts(decoder_built() ? ("decoded with " + decoder_description()).c_str()
                              : "not in this build: it has no imaging library");
    std::fputs(kHelpEnd, stdout);
    // Standard output may be buffered, so a full disk may show only when the text is forced out
    // here.
    return std::fflush(stdout) == 0;
}

// Both texts go to standard error, which keeps standard output free for the lines about photos.
void print_usage() {
    std::fputs(kUsage, stderr);
    std::fputs(kTry, stderr);
}
