// mark_in_place.h in the decoding module: each format to its marker, its report to the batch's.
// A build without libpng, libwebp or libtiff has no marker of that format: its photos go the
// pixel path.
#include "picture/mark_in_place.h"

#include "picture/mark_jpeg.h"
#ifdef TAVLOK_MARK_PNG
#include "picture/mark_png.h"
#endif
#ifdef TAVLOK_MARK_WEBP
#include "picture/mark_webp.h"
#endif
#ifdef TAVLOK_MARK_TIFF
#include "picture/mark_tiff.h"
#endif

namespace {

// What every marker reports alike, into the batch's report; `status` again.
MarkStatus reported(MarkStatus status, std::int32_t width, std::int32_t height, bool changed,
                    int write_error, std::int64_t max_bytes, InPlaceReport* report) {
    // Filled in whatever the status, so a refused or failed marking still hands on the size its
    // marker reported. limit_bytes is left at the 0 that mark_in_place set unless memory was the
    // reason.
    report->width = width;
    report->height = height;
    report->changed = changed;
    report->write_error = write_error;
    if (status == kMarkTooLarge) report->limit_bytes = max_bytes;
    return status;
}

#ifdef TAVLOK_MARK_PNG

// A PNG marker's status as the batch's.
MarkStatus png_status(PngMarkStatus status) {
    switch (status) {
        case kPngMarked: return kMarked;
        case kPngCutShort: return kMarkCutShort;
        case kPngDamaged: return kMarkDamaged;
        case kPngTooLarge: return kMarkTooLarge;
        case kPngNoMemory: return kMarkNoMemory;
        case kPngWriteFailed: return kMarkWriteFailed;
        case kPngStopped: return kMarkStopped;
        // A read that fails, as the other markers' reads of the whole file do.
        case kPngNotPng:
        case kPngNotSupported:
        case kPngReadFailed: return kMarkNotSupported;
    }
    return kMarkNotSupported;
}

// Fills in the common fields itself instead of through `reported`, whose limit would be max_bytes
// for every refusal over memory; a PNG's depends on whether it is interlaced.
MarkStatus mark_as_png(int photo_fd, const LogoLayout& layout, std::int64_t max_bytes,
                       const std::atomic<int>* stop_signal, int out_fd, InPlaceReport* report) {
    PngMarkResult png;
    const PngMarkStatus status = mark_png(photo_fd, layout, max_bytes, out_fd, stop_signal, &png);
    report->width = static_cast<std::int32_t>(png.width);
    report->height = static_cast<std::int32_t>(png.height);
    report->changed = png.blended_pixels > 0;
    report->write_error = png.error;
    // The limit given is the smaller of the two, and a max_bytes of 0 or less counts as no limit:
    // with 0 it is kPngMaxHeldBytes. A PNG too large without interlacing keeps 0, which the report
    // takes for the format library's own limits.
    if (status == kPngTooLarge && png.interlaced) {
        report->limit_bytes = max_bytes > 0 && max_bytes < kPngMaxHeldBytes ? max_bytes
                                                                            : kPngMaxHeldBytes;
    }
    if (status != kPngMarked) return png_status(status);
    // Pairs of flags, because the marker's bits and the batch's are separate sets whose values
    // need not agree; a new PNG change has to be added here to reach the batch.
    const struct {
        unsigned png;
        unsigned batch;
    } kChanges[] = {{kPngGreyBecameColour, kInPlaceGreyBecameColour},
                    {kPngPaletteBecameColour, kInPlacePaletteBecameColour},
                    {kPngKeyBecameAlpha, kInPlaceKeyBecameAlpha},
                    {kPngChunksDropped, kInPlaceChunksDropped}};
    for (const auto& change : kChanges) {
        if ((png.changes & change.png) != 0) report->changes |= change.batch;
    }
    report->dropped = png.chunks_dropped;
    return kMarked;
}

#endif

#ifdef TAVLOK_MARK_TIFF

// A TIFF marker's status as the batch's.
MarkStatus tiff_status(TiffMarkStatus status) {
    switch (status) {
        case kTiffMarked: return kMarked;
        case kTiffCutShort: return kMarkCutShort;
        case kTiffDamaged: return kMarkDamaged;
        case kTiffTooLarge: return kMarkTooLarge;
        case kTiffNoMemory: return kMarkNoMemory;
        case kTiffWriteFailed: return kMarkWriteFailed;
        case kTiffStopped: return kMarkStopped;
        case kTiffNotTiff:
        case kTiffNotSupported:
        case kTiffReadFailed: return kMarkNotSupported;
    }
    return kMarkNotSupported;
}

MarkStatus mark_as_tiff(int photo_fd, const LogoLayout& layout, std::int64_t max_bytes,
                        const std::atomic<int>* stop_signal, int out_fd, InPlaceReport* report) {
    TiffMarkResult tiff;
    const TiffMarkStatus status =
        mark_tiff(photo_fd, layout, max_bytes, out_fd, stop_signal, &tiff);
    // The line gives the picture as displayed: orientations 5 to 8 turn it a quarter.
    const bool turned = tiff.orientation >= 5;
    // A photo stored 4000 x 3000 with orientation 6 is reported as 3000 x 4000. The sides are
    // swapped here because `reported` stores what it is given.
    const MarkStatus batch = reported(
        tiff_status(status), static_cast<std::int32_t>(turned ? tiff.height : tiff.width),
        static_cast<std::int32_t>(turned ? tiff.width : tiff.height), tiff.pieces_marked > 0,
        tiff.error, max_bytes, report);
    if (batch != kMarked) return batch;
    if ((tiff.changes & kTiffGreyBecameColour) != 0) report->changes |= kInPlaceGreyBecameColour;
    // `dropped` counts tags here but chunks for a PNG, so it is set together with the flag that
    // tells which.
    if ((tiff.changes & kTiffTagsDropped) != 0) {
        report->changes |= kInPlaceTagsDropped;
        report->dropped = tiff.tags_dropped;
    }
    report->pages_copied = tiff.pages_copied;
    return kMarked;
}

#endif

}  // namespace

MarkStatus mark_takes(MarkFormat format, int photo_fd) {
    switch (format) {
        case kMarkJpeg: return mark_jpeg_takes(photo_fd);
#ifdef TAVLOK_MARK_PNG
        case kMarkPng: {
            PngMarkResult header;
            return png_status(mark_png_takes(photo_fd, &header));
        }
#endif
#ifdef TAVLOK_MARK_WEBP
        case kMarkWebp: return mark_webp_takes(photo_fd);
#endif
#ifdef TAVLOK_MARK_TIFF
        case kMarkTiff: {
            TiffMarkResult header;
            // mark_takes is given no limit of its own, so the check uses the batch's 2 GiB;
            // mark_in_place may be called with another max_bytes and still refuse the photo.
            return tiff_status(mark_tiff_takes(photo_fd, kMarkMaxBytes, &header));
        }
#endif
        // Covers a format whose marker is not built in as well as kMarkFormatCount, which names no
        // format.
        default: return kMarkNotSupported;
    }
}

// The report is reset before the format is looked at, so each branch sets just what its marker
// knows: quality stays -1 and limit_bytes 0 unless a branch has something to say of them.
MarkStatus mark_in_place(MarkFormat format, int photo_fd, const LogoLayout& layout,
                         std::int64_t max_bytes, const std::atomic<int>* stop_signal, int out_fd,
                         InPlaceReport* report) {
    *report = InPlaceReport{0, 0, false, 0, 0, 0, 0, -1, 0};
    switch (format) {
        case kMarkJpeg: {
            MarkReport jpeg;
            // mark_jpeg takes no stop signal, so a JPEG once begun is not stopped by it; with no
            // block replaced it still writes a whole result, and `changed` is false.
            const MarkStatus status = mark_jpeg(photo_fd, layout, max_bytes, out_fd, &jpeg);
            return reported(status, jpeg.width, jpeg.height, jpeg.replaced_blocks > 0,
                            jpeg.write_error, max_bytes, report);
        }
#ifdef TAVLOK_MARK_PNG
        case kMarkPng: return mark_as_png(photo_fd, layout, max_bytes, stop_signal, out_fd, report);
#endif
#ifdef TAVLOK_MARK_WEBP
        case kMarkWebp: {
            WebpMarkReport webp;
            const MarkStatus status = mark_webp(photo_fd, layout, max_bytes, out_fd, &webp);
            // Set apart from `reported`, which does not touch quality; -1 keeps a lossless photo
            // from being reported with a quality it was not encoded at.
            report->quality = webp.lossless ? -1 : webp.quality;
            return reported(status, webp.width, webp.height, webp.blended_pixels > 0,
                            webp.write_error, max_bytes, report);
        }
#endif
#ifdef TAVLOK_MARK_TIFF
        case kMarkTiff:
            return mark_as_tiff(photo_fd, layout, max_bytes, stop_signal, out_fd, report);
#endif
        default: return kMarkNotSupported;
    }
}
