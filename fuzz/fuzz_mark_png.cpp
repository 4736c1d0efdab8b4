// Fuzz target: the fuzz input is a PNG photo's bytes, marked with the picture logo twice, at the
// position and with the blend its length chooses (fuzz_support.h), once with the logo's lit
// spans and once with every logo byte looked at. Both must give the same
// status, result and bytes, leave the photo and its descriptor's position as they were, and write
// after what the output descriptor already held; a marked result is a PNG from its signature to
// its end chunk. The verdict on the chunks before the image data (mark_png_takes) must be the
// marking's wherever it refuses, and send to the pixel path exactly the photos that the marking
// does. libpng's memory is capped by the marking itself (mark_png.h), an interlaced picture's
// rows at a few megabytes here, so that a header declaring a huge picture costs little.
//
// Almost every change the fuzzer makes inside a chunk breaks its CRC, which refuses the file at
// once; so an input whose CRCs are wrong is marked as it is and then once more with each whole
// chunk's CRC made right, so that changed headers, palettes and ancillary chunks reach the
// marking.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "fuzz_support.h"
#include "picture/mark_png.h"

namespace {

const std::int64_t kMaxBytes = std::int64_t{4} << 20;

const unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
const unsigned char kEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

bool same_result(const PngMarkResult& a, const PngMarkResult& b) {
    return a.colour_type_in == b.colour_type_in && a.bit_depth_in == b.bit_depth_in &&
           a.colour_type_out == b.colour_type_out && a.bit_depth_out == b.bit_depth_out &&
           a.interlaced == b.interlaced && a.width == b.width && a.height == b.height &&
           a.blended_pixels == b.blended_pixels && a.orientation == b.orientation &&
           a.orientation_from_exif == b.orientation_from_exif && a.changes == b.changes &&
           a.chunks_dropped == b.chunks_dropped && a.error == b.error &&
           std::strcmp(a.message, b.message) == 0;
}

// Marks `photo` with the logo laid by `layout` into a new output file (fuzz_support.h); returns
// that file.
int mark(int photo, const PictureLayout* layout, PngMarkStatus* status, PngMarkResult* result) {
    const int out = output_file();
    fuzz_check(::lseek(photo, 3, SEEK_SET) == 3, "cannot seek");
    *status = mark_png(photo, picture_layout(layout), kMaxBytes, out, nullptr, result);
    fuzz_check(::lseek(photo, 0, SEEK_CUR) == 3, "the photo's position moved");
    fuzz_check(std::memchr(result->message, '\0', sizeof result->message) != nullptr,
               "message not terminated");
    return out;
}

// Marks the photo `data` both ways and checks the two results, as said at the top.
void check_marking(const std::uint8_t* data, std::size_t size) {
    PictureLogo logo;
    make_picture_logo(&logo);
    PictureLayouts layouts;
    choose_picture_layouts(&logo, size, &layouts);
    const int photo = memory_file(data, size);

    PngMarkStatus status;
    PngMarkResult result;
    const int out = mark(photo, &layouts.spans, &status, &result);
    fuzz_check(status >= kPngMarked && status <= kPngStopped, "status out of range");
    fuzz_check(status != kPngReadFailed && status != kPngWriteFailed && status != kPngNoMemory &&
                   status != kPngStopped,
               "a read, a write or an allocation failed, or a stop came");
    PngMarkStatus again;
    PngMarkResult again_result;
    const int again_out = mark(photo, &layouts.pixels, &again, &again_result);
    fuzz_check(again == status, "the two ways differ in status");
    PngMarkResult header;
    const PngMarkStatus takes = mark_png_takes(photo, &header);
    check_header_verdict(takes, status, kPngMarked, kPngNotSupported);

    std::size_t written = 0;
    std::size_t again_written = 0;
    unsigned char* bytes = output_written(out, &written);
    unsigned char* again_bytes = output_written(again_out, &again_written);
    if (status == kPngMarked) {
        fuzz_check(same_result(result, again_result), "the two ways differ in their result");
        fuzz_check(result.orientation >= 1 && result.orientation <= 8, "orientation");
        fuzz_check(header.colour_type_in == result.colour_type_in &&
                       header.bit_depth_in == result.bit_depth_in &&
                       header.interlaced == result.interlaced &&
                       header.orientation == result.orientation,
                   "the header's reading differs from the marking's");
        fuzz_check(written >= sizeof kSignature + sizeof kEnd &&
                       std::memcmp(bytes, kSignature, sizeof kSignature) == 0 &&
                       std::memcmp(bytes + written - sizeof kEnd, kEnd, sizeof kEnd) == 0,
                   "result is not a whole PNG");
        fuzz_check(again_written == written && std::memcmp(bytes, again_bytes, written) == 0,
                   "the two ways differ in their bytes");
    }
    fuzz_check(memory_file_holds(photo, data, size), "photo changed");
    std::free(bytes);
    std::free(again_bytes);
    ::close(again_out);
    ::close(out);
    ::close(photo);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_marking(data, size);
    if (size < sizeof kSignature) return 0;
    auto* repaired = static_cast<std::uint8_t*>(std::malloc(size));
    fuzz_check(repaired != nullptr, "out of memory");
    std::memcpy(repaired, data, size);
    if (repair_png_crcs(repaired, size)) check_marking(repaired, size);
    std::free(repaired);
    return 0;
}
