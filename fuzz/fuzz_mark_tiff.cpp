// Fuzz target: the fuzz input is a TIFF photo's bytes, marked in its own format with the picture
// logo twice, at the position and with the blend its length chooses (fuzz_support.h), once with
// the logo's lit spans and once with every logo byte looked at (and a stop signal that never
// comes). Both must give the same status, result and bytes, leave the photo
// and its descriptor's position as they were, and write after what the output descriptor
// already held. A marked result begins with the photo's own header form (byte order, classic or
// big) and is a TIFF that the header check takes again with the marked page's size, layout and
// pages. The verdict on the directories alone (mark_tiff_takes) must be the marking's wherever it
// refuses, and send to the pixel path exactly the photos that the marking does. libtiff's single
// allocations and the marking's buffers are capped at a few megabytes (mark_tiff.h), so that a
// header declaring a huge picture costs little.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "fuzz_support.h"
#include "picture/mark_tiff.h"

namespace {

const std::int64_t kMaxBytes = std::int64_t{4} << 20;

bool same_result(const TiffMarkResult& a, const TiffMarkResult& b) {
    return a.pages == b.pages && a.pages_copied == b.pages_copied && a.width == b.width &&
           a.height == b.height && a.compression == b.compression &&
           a.photometric_in == b.photometric_in && a.photometric_out == b.photometric_out &&
           a.bits_per_sample == b.bits_per_sample && a.samples_in == b.samples_in &&
           a.samples_out == b.samples_out && a.separate_planes == b.separate_planes &&
           a.tiled == b.tiled && a.orientation == b.orientation &&
           a.pieces_marked == b.pieces_marked && a.pieces_copied == b.pieces_copied &&
           a.changes == b.changes && a.tags_dropped == b.tags_dropped && a.error == b.error &&
           std::strcmp(a.message, b.message) == 0;
}

// Marks `photo` with the logo laid by `layout` into a new output file (fuzz_support.h); returns
// that file.
int mark(int photo, const PictureLayout* layout, const std::atomic<int>* stop,
         TiffMarkStatus* status, TiffMarkResult* result) {
    const int out = output_file();
    fuzz_check(::lseek(photo, 3, SEEK_SET) == 3, "cannot seek");
    *status = mark_tiff(photo, picture_layout(layout), kMaxBytes, out, stop, result);
    fuzz_check(::lseek(photo, 0, SEEK_CUR) == 3, "the photo's position moved");
    fuzz_check(std::memchr(result->message, '\0', sizeof result->message) != nullptr,
               "message not terminated");
    return out;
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
    const std::atomic<int> no_stop{0};

    TiffMarkStatus status;
    TiffMarkResult result;
    const int out = mark(photo, &layouts.spans, nullptr, &status, &result);
    fuzz_check(status >= kTiffMarked && status <= kTiffStopped, "status out of range");
    fuzz_check(status != kTiffReadFailed && status != kTiffWriteFailed &&
                   status != kTiffNoMemory && status != kTiffStopped,
               "a read, a write or an allocation failed, or a stop came");
    TiffMarkStatus again;
    TiffMarkResult again_result;
    const int again_out = mark(photo, &layouts.pixels, &no_stop, &again, &again_result);
    fuzz_check(again == status, "the two ways differ in status");
    TiffMarkResult header;
    const TiffMarkStatus takes = mark_tiff_takes(photo, kMaxBytes, &header);
    check_header_verdict(takes, status, kTiffMarked, kTiffNotSupported);

    std::size_t written = 0;
    std::size_t again_written = 0;
    unsigned char* bytes = output_written(out, &written);
    unsigned char* again_bytes = output_written(again_out, &again_written);
    if (status == kTiffMarked) {
        fuzz_check(same_result(result, again_result), "the two ways differ in their result");
        fuzz_check(result.orientation >= 1 && result.orientation <= 8, "orientation");
        fuzz_check(result.pages >= 1 && result.pages_copied == result.pages - 1, "page count");
        fuzz_check(header.width == result.width && header.height == result.height &&
                       header.pages == result.pages && header.compression == result.compression &&
                       header.photometric_in == result.photometric_in &&
                       header.samples_in == result.samples_in,
                   "the header's reading differs from the marking's");
        fuzz_check(written >= 8 && std::memcmp(bytes, data, 4) == 0,
                   "result does not begin with the photo's header form");
        fuzz_check(again_written == written && std::memcmp(bytes, again_bytes, written) == 0,
                   "the two ways differ in their bytes");
        const int marked = memory_file(bytes, written);
        TiffMarkResult second;
        fuzz_check(mark_tiff_takes(marked, kMaxBytes, &second) == kTiffMarked,
                   "the header check refuses the result");
        fuzz_check(second.width == result.width && second.height == result.height &&
                       second.pages == result.pages && second.compression == result.compression &&
                       second.photometric_in == result.photometric_out &&
                       second.bits_per_sample == result.bits_per_sample &&
                       second.samples_in == result.samples_out &&
                       second.separate_planes == result.separate_planes &&
                       second.tiled == result.tiled && second.orientation == result.orientation,
                   "the result is not of the marked page's size and layout");
        ::close(marked);
    }
    fuzz_check(memory_file_holds(photo, data, size), "photo changed");
    std::free(bytes);
    std::free(again_bytes);
    ::close(again_out);
    ::close(out);
    ::close(photo);
    return 0;
}
