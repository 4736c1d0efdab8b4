// The logo, read and judged once, or decoded.
#include "batch/logo_load.h"

#include <cstdint>
#include <cstdlib>

#include "batch/buffers.h"
#include "batch/photo_verdict.h"
#include "batch/report_output.h"
#include "batch/stop.h"
#include "bmp/bmp.h"

bool ensure_decoder(Decoder** decoder) {
    if (*decoder == nullptr) *decoder = start_decoder();
    if (*decoder == nullptr) print_refusal("no memory for the decoder");
    return *decoder != nullptr;
}

namespace {

// A logo that tavlok would not overlay as it is, decoded when tavlok-check's fix converts it:
// with --convert whatever its format, without it only when it has transparency (a PNG, a 32-bit
// BMP). Closes `fd`. Returns 0 with the logo (the decoded picture's buffer, released at the
// end of the run), or -1 after printing why.
int decode_logo(int fd, const std::string& name, const CheckReport& report, bool convert,
                Decoder** decoder, LogoPixels* logo) {
    if (!ensure_decoder(decoder)) {
        close_file(fd);
        return -1;
    }
    DecodedPicture picture;
    std::string message;
    const DecodeStatus status =
        decode_picture(*decoder, fd, kDecodeLogo, stop_signal_flag(), &picture, &message);
    close_file(fd);
    if (status != kDecoded) {
        // The decoder's words shown as a photo's line shows them, the name too.
        print_shown_refusal("the logo " + name + ": " + decode_failure(status, message));
        return -1;
    }
    if (!convert && !picture.had_alpha) {
        std::free(picture.data);
        // The hint before the fix, so that the fix still ends with its command.
        CheckReport hinted = report;
        hinted.fix = "add --convert, or " + hinted.fix;
        print_refusal("the logo " + verdict_line(name, hinted));
        return -1;
    }
    *logo = logo_from_picture(picture);
    return 0;
}

}  // namespace

int load_logo(const std::string& name, bool convert, bool huge_pages, Decoder** decoder,
              LogoPixels* logo, FileStamp* stamp) {
    // Stamped before the judgement, as each photo is (mark_one), by the fstat whose kind and
    // length the judgement takes.
    int fd = open_input_file(name.c_str());
    int open_error = 0;
    FileStamp before{0, 0, 0, 0, 0, 0, 0, false, 0};
    BmpOpenStatus status{kBmpOtherKind, -1};
    const bool stamped = opened_input(&fd, &open_error, &before, &status);
    *stamp = before;
    InputJudgement judgement;
    judge_input(fd, open_error, status, name.c_str(), kRoleSecondary, &judgement);
    if (judgement.report.verdict != kOverlaid && fd >= 0 && decoder_built() &&
        fix_converts(judgement.report.remedy)) {
        return decode_logo(fd, name, judgement.report, convert, decoder, logo);
    }
    if (judgement.report.verdict != kOverlaid) {
        if (fd >= 0) close_file(fd);
        print_refusal("the logo " + verdict_line(name, judgement.report));
        return -1;
    }
    const MainLayout& layout = judgement.layout;
    const std::int64_t size = layout.size;
    unsigned char* data = allocate_buffer(static_cast<std::size_t>(size), huge_pages);
    FileStamp after;
    const bool whole = data != nullptr && stamped && before.regular && before.size == size &&
                       read_fully_at(fd, data, size, 0) == size &&
                       stamp_open_file(fd, &after) == 0 && after == before;
    close_file(fd);
    if (!whole) {
        std::free(data);
        print_refusal_about("the logo ", name,
                            stamped && !before.regular
                                ? " is a device, not a file: copy it to a file"
                                : " cannot be read whole, or changed while read");
        return -1;
    }
    *logo = LogoPixels{data, layout.width, layout.height, layout.row_padding, nullptr};
    return 0;
}
