// Fuzz target: the fuzz input is a file's bytes. The header reading must agree with the loader
// and with an independent evaluation of the size rules, and tavlok-check's verdict with what
// load_bmp does: refused exactly when the load fails, not overlaid exactly when it loads as
// 8-bit, overlaid or misread exactly when it loads as 24-bit.
#include <cstdint>
#include <cstdlib>

#include <unistd.h>

#include "bmp/bmp.h"
#include "check/check.h"
#include "fuzz_support.h"

namespace {

// The size rules on the header alone, so that declared sizes far beyond the input are tried.
void check_size_rules(const std::uint8_t* data, std::size_t size) {
    if (size < static_cast<std::size_t>(kBmpHeaderBytes)) return;
    BmpHeaderFields fields;
    decode_bmp_header(data, &fields);
    fuzz_check(fields.width >= 0 && fields.width <= 65535, "width outside 0..65535");
    fuzz_check(fields.height >= 0 && fields.height <= 65535, "height outside 0..65535");
    BmpLayout layout;
    const SizeRuleResult rule =
        infer_layout(fields.declared_size, fields.width, fields.height, &layout);
    const ExpectedLoad e = expected_header(data);
    fuzz_check((rule == kLayoutFound) == e.accepted, "size rules accept against the evaluation");
    fuzz_check(rule != kHeightZero || fields.height == 0, "height zero without a zero height");
    if (rule != kLayoutFound) return;
    fuzz_check(layout.bytes_per_pixel == e.bytes_per_pixel &&
                   layout.row_padding == e.row_padding &&
                   layout.lead == (e.bytes_per_pixel == 1 ? 1078 : 54),
               "layout differs from the evaluation");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_size_rules(data, size);
    char folder[256];
    char path[300];
    make_scratch_folder(folder, sizeof folder);
    scratch_name(path, sizeof path, folder, "in.bmp");
    write_scratch_file(path, data, size);
    const CheckVerdict verdict = check_file(path, false);
    BmpImage image{};
    const int status = load_bmp(path, &image);
    fuzz_check(file_holds(path, data, size), "the file changed");
    if (status != 0) {
        fuzz_check(verdict == kRefused, "tavlok refuses a file the checker does not");
    } else if (image.bytes_per_pixel == 1) {
        fuzz_check(verdict == kNotOverlaid, "an 8-bit load the checker does not call so");
    } else if (image.width == 0) {
        fuzz_check(verdict == kNotOverlaid, "a 24-bit load without pixels the checker does not "
                   "call not overlaid");
    } else {
        fuzz_check(verdict == kOverlaid || verdict == kMisread,
                   "a 24-bit load the checker does not call so");
    }
    std::free(image.data);
    ::unlink(path);
    ::rmdir(folder);
    return 0;
}
