// Fuzz target: the fuzz input is a WebP photo's bytes, marked in its own format with the picture
// logo twice, at the position and with the blend its length chooses (fuzz_support.h): written
// to a descriptor with the logo's lit spans, and made in memory with every logo byte looked at. Both must give the same status, report and bytes and leave the photo as
// it was; the descriptor's result follows what the descriptor already held. A marked result is
// a whole WebP (its RIFF size its length) of the photo's kind, size and metadata chunks, which
// the header check takes and the marking marks again (an alpha channel that is opaque throughout
// may be left out by libwebp's encoder, so alpha is not compared). The verdict on the header
// alone (mark_webp_takes) must refuse a header as the marking does, and send to the pixel path
// exactly the photos that the marking does, but for one too large for the cap here that the
// check sends there for the batch's larger bound. The marking's estimate of its memory is held
// to a few megabytes, so that a header declaring a huge picture is refused before libwebp
// allocates for it.
//
// A RIFF size the fuzzer changed refuses the file at once; so an input whose RIFF size is not
// its length is marked as it is and then once more with the size made right, so that changed
// chunks reach libwebp.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "fuzz_support.h"
#include "picture/mark_webp.h"

namespace {

const std::int64_t kMaxBytes = std::int64_t{4} << 20;

bool same_report(const WebpMarkReport& a, const WebpMarkReport& b) {
    return a.width == b.width && a.height == b.height && a.lossless == b.lossless &&
           a.alpha == b.alpha && a.base_quantiser == b.base_quantiser &&
           a.quality == b.quality && a.blended_pixels == b.blended_pixels && a.exif == b.exif &&
           a.xmp == b.xmp && a.iccp == b.iccp;
}

std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

bool whole_webp(const unsigned char* bytes, std::size_t size) {
    return size >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 &&
           std::memcmp(bytes + 8, "WEBP", 4) == 0 && std::size_t{le32(bytes + 4)} + 8 == size;
}

// The marking to a descriptor with the logo laid by `layout`.
MarkStatus mark_to(int photo, const PictureLayout* layout, int out, WebpMarkReport* report) {
    return mark_webp(photo, picture_layout(layout), kMaxBytes, out, report);
}

// The marking in memory under `max_bytes`, likewise.
MarkStatus mark_in_memory(int photo, const PictureLayout* layout, std::int64_t max_bytes,
                          unsigned char** bytes, std::size_t* size, WebpMarkReport* report) {
    return mark_webp_in_memory(photo, picture_layout(layout), max_bytes, bytes, size, report);
}

// Marks the photo `data` both ways and checks the two results, as said at the top.
void check_marking(const std::uint8_t* data, std::size_t size) {
    PictureLogo logo;
    make_picture_logo(&logo);
    PictureLayouts layouts;
    choose_picture_layouts(&logo, size, &layouts);
    const int photo = memory_file(data, size);
    const int out = output_file();

    WebpMarkReport written{};
    const MarkStatus status = mark_to(photo, &layouts.spans, out, &written);
    fuzz_check(status >= kMarked && status <= kMarkStopped, "status out of range");
    fuzz_check(status != kMarkWriteFailed && status != kMarkNoMemory && status != kMarkStopped,
               "a write to memory or an allocation failed, or a stop came");

    WebpMarkReport made{};
    unsigned char* bytes = nullptr;
    std::size_t made_size = 0;
    const MarkStatus in_memory =
        mark_in_memory(photo, &layouts.pixels, kMaxBytes, &bytes, &made_size, &made);
    fuzz_check(in_memory == status, "the two ways differ in status");
    const MarkStatus takes = mark_webp_takes(photo);
    fuzz_check(takes != kMarkNoMemory, "an allocation failed");
    // Over the cap here, a picture may be over the batch's bound too, which the check sends to
    // the pixel path.
    if (status == kMarkTooLarge) {
        fuzz_check(takes == kMarked || takes == status || takes == kMarkNotSupported,
                   "the header's refusal differs from the marking's");
    } else {
        check_header_verdict(takes, status, kMarked, kMarkNotSupported);
    }

    std::size_t written_size = 0;
    unsigned char* result = output_written(out, &written_size);
    if (status == kMarked) {
        fuzz_check(same_report(written, made), "the two ways differ in their report");
        fuzz_check(written.width >= 1 && written.height >= 1, "picture size");
        fuzz_check(written.lossless == (written.quality == -1) &&
                       written.lossless == (written.base_quantiser == -1),
                   "a quality for a lossless photo, or none for a lossy one");
        fuzz_check(written.quality <= 100 && written.base_quantiser <= 127, "quality range");
        fuzz_check(written.blended_pixels >= 0, "blended pixel count");
        fuzz_check(whole_webp(result, written_size), "result is not a whole WebP");
        fuzz_check(bytes != nullptr && made_size == written_size &&
                       std::memcmp(bytes, result, written_size) == 0,
                   "the two ways differ in their bytes");
        const int again = memory_file(result, written_size);
        WebpMarkReport second{};
        unsigned char* second_bytes = nullptr;
        std::size_t second_size = 0;
        fuzz_check(mark_webp_takes(again) == kMarked, "the header check refuses the result");
        // Its own encode may be larger than the photo's bytes, which the estimate counts.
        fuzz_check(mark_in_memory(again, &layouts.spans, 2 * kMaxBytes, &second_bytes, &second_size,
                                  &second) == kMarked,
                   "the result cannot be marked again");
        fuzz_check(second.width == written.width && second.height == written.height &&
                       second.lossless == written.lossless &&
                       second.exif == written.exif && second.xmp == written.xmp &&
                       second.iccp == written.iccp,
                   "the result is not of the photo's kind, size and chunks");
        std::free(second_bytes);
        ::close(again);
    } else {
        fuzz_check(bytes == nullptr && made_size == 0, "a buffer after a failure");
    }
    fuzz_check(memory_file_holds(photo, data, size), "photo changed");
    std::free(result);
    std::free(bytes);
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
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || le32(data + 4) + std::size_t{8} == size ||
        size - 8 > 0xFFFFFFFFu) {
        return 0;
    }
    auto* repaired = static_cast<std::uint8_t*>(std::malloc(size));
    fuzz_check(repaired != nullptr, "out of memory");
    std::memcpy(repaired, data, size);
    const auto riff = static_cast<std::uint32_t>(size - 8);
    for (int k = 0; k < 4; ++k) repaired[4 + k] = static_cast<std::uint8_t>(riff >> (8 * k));
    check_marking(repaired, size);
    std::free(repaired);
    return 0;
}
