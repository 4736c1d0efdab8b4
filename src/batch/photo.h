// One photo's pass: opened and judged as tavlok-check judges a main image, streamed with the
// logo blended in (or, with --convert, decoded and written), its result given its name from the
// output folder's descriptor and recorded for -k. What the photo adds to the report comes back
// as its finding, its name as it is (the report escapes it); the run's tallies are counted here.
#ifndef TAVLOK_BATCH_PHOTO_H
#define TAVLOK_BATCH_PHOTO_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "batch/batch_options.h"
#include "batch/buffers.h"
#include "batch/logo.h"
#include "batch/logo_layout.h"
#include "batch/photo_open.h"
#include "batch/plan.h"
#include "batch/preview_cells.h"
#include "batch/platform.h"
#include "batch/record.h"
#include "batch/report.h"
#include "picture/decode.h"

// Why a photo tavlok would overlay was not written: it changed between its judgement and its
// stream, or it is a device.
extern const char kChangedWhileRead[];
extern const char kDevice[];

enum FileOutcome { kFileMarked = 0, kNotMarked, kFailed, kAbandoned };

// What every photo's pass shares, read only but for the record and the tallies, which the
// threads add to.
struct PhotoRun {
    const BatchOptions* options;
    const Plan* plan;
    const LogoPixels* logo;
    const RunLayout* layout;  // how the logo is laid on each picture
    Decoder* decoder;  // with --convert
    const FileStamp* logo_stamp;
    MadeRecord* record;
    std::size_t buffer_bytes = kMaxBufferBytes;  // of each thread's buffer
    std::uint32_t creation_mask = 077;  // the umask, taken while one thread ran
    std::atomic<bool> disk_full{false};
    std::atomic<bool> folder_gone{false};  // the output folder no longer takes files
    std::atomic<std::int64_t> bytes_done{0};
    std::atomic<std::int64_t> bytes_never_streamed{0};  // of the inputs judged not marked
    std::atomic<std::int64_t> bytes_marked{0};
    std::atomic<std::size_t> converted{0};    // of the marked, those decoded first
    std::atomic<std::size_t> convertible{0};  // not marked, but --convert would decode them
    PreviewCells* preview = nullptr;  // --preview: each result made a thumbnail, not named
};

// What each thread keeps held: the folder of its last photo and that of its last result.
struct ThreadFolders {
    KeptFolder photo;
    KeptFolder result;
};

// Judges one input and, when tavlok would overlay it, writes its result through the slot's
// temporary (with --convert, decodes it first where tavlok-check's fix would convert it).
// `buffer` is the thread's, reused for every photo. What the input adds to the report goes to
// *finding, which is left alone when it adds nothing.
FileOutcome mark_one(PhotoRun* run, int slot, std::size_t index, unsigned char* buffer,
                     ThreadFolders* folders, Finding* finding);

#endif
