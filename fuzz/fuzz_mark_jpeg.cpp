// Fuzz target: the fuzz input is a JPEG photo's bytes, marked in place with the picture logo
// twice, at the position and with the blend its length chooses (fuzz_support.h): written to a
// descriptor with the logo's lit spans, and made in memory with every logo byte looked at. Both must give the same status, report and bytes and leave the photo as it
// was; the descriptor's result follows what the descriptor already held, and a marked result is
// a whole JPEG, from its start of image to its end of image. The verdict on the header alone
// (mark_jpeg_takes) must send to the pixel path exactly the photos that the marking does, and
// refuse a header as the marking does. The coefficients and pixels may
// take a few megabytes, so that a header declaring a huge picture is refused before anything of
// that size is allocated.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "fuzz_support.h"
#include "picture/mark_jpeg.h"

namespace {

const std::int64_t kMaxBytes = std::int64_t{4} << 20;

bool same_report(const MarkReport& a, const MarkReport& b) {
    return a.orientation == b.orientation && a.width == b.width && a.height == b.height &&
           a.replaced_blocks == b.replaced_blocks && a.progressive == b.progressive;
}

bool whole_jpeg(const unsigned char* bytes, std::size_t size) {
    return size >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[size - 2] == 0xFF &&
           bytes[size - 1] == 0xD9;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PictureLogo logo;
    make_picture_logo(&logo);
    PictureLayouts layouts;
    choose_picture_layouts(&logo, size, &layouts);
    const int photo = memory_file(data, size);
    const int out = output_file();

    MarkReport written{};
    const MarkStatus status =
        mark_jpeg(photo, picture_layout(&layouts.spans), kMaxBytes, out, &written);
    fuzz_check(status >= kMarked && status <= kMarkWriteFailed, "status out of range");
    fuzz_check(status != kMarkWriteFailed && status != kMarkNoMemory,
               "a write to memory or an allocation failed");

    MarkReport made{};
    unsigned char* bytes = nullptr;
    std::size_t made_size = 0;
    const MarkStatus in_memory = mark_jpeg_in_memory(photo, picture_layout(&layouts.pixels),
                                                     kMaxBytes, &bytes, &made_size, &made);
    fuzz_check(in_memory == status, "the two ways differ in status");
    const MarkStatus takes = mark_jpeg_takes(photo);
    fuzz_check(takes != kMarkNoMemory, "an allocation failed");
    check_header_verdict(takes, status, kMarked, kMarkNotSupported);

    std::size_t written_size = 0;
    unsigned char* result = output_written(out, &written_size);
    if (status == kMarked) {
        fuzz_check(same_report(written, made), "the two ways differ in their report");
        fuzz_check(written.orientation >= 1 && written.orientation <= 8, "orientation");
        fuzz_check(written.replaced_blocks >= 0, "replaced block count");
        fuzz_check(written.width >= 1 && written.height >= 1, "displayed size");
        fuzz_check(whole_jpeg(result, written_size), "result is not a whole JPEG");
        fuzz_check(bytes != nullptr && made_size == written_size &&
                       std::memcmp(bytes, result, written_size) == 0,
                   "the two ways differ in their bytes");
    } else {
        fuzz_check(bytes == nullptr && made_size == 0, "a buffer after a failure");
    }
    fuzz_check(memory_file_holds(photo, data, size), "photo changed");
    std::free(result);
    std::free(bytes);
    ::close(out);
    ::close(photo);
    return 0;
}
