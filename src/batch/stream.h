// One photo streamed into its result: the main image's bytes, header and filler included, with
// the logo blended into the window the run laid it at (by default the bottom-left block that
// both cover, exactly as tavlok writes them), without ever holding more than one buffer of the
// photo in memory.
//
// The rows the logo touches go through the caller's buffer: read, blended span by span with the
// same kernels as tavlok (only the lit part of each row, where the logo's lit spans are known;
// the table kernel with the run's table at an opacity below 100%), written, from the 64 KiB
// boundary below them to the one after them; so do the bytes read ahead with the header, up to
// the next boundary. The bytes below and above are not changed at all: on Linux they go by
// copy_file_range, which lets a filesystem that can share blocks share them and keeps the rest
// inside the kernel; where that call is missing or refused (another filesystem, an old kernel,
// Windows) they go through the same buffer. Nothing here opens, closes, allocates or prints.
#ifndef TAVLOK_BATCH_STREAM_H
#define TAVLOK_BATCH_STREAM_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "picture/layout.h"
#include "picture/mark_logo.h"

enum StreamStatus {
    kStreamWritten = 0,  // all `size` bytes written
    kStreamReadFailed,   // a read failed (errno in *error)
    kStreamCutShort,     // the input ended before `size` bytes: it changed while being read
    kStreamWriteFailed,  // a write failed (errno in *error; ENOSPC, EDQUOT: the disk is full)
    kStreamCopyFailed,   // the in-kernel copy failed for another reason than being unsupported
    kStreamStopped,      // a stop signal came: the result is incomplete
};

// What the streaming shares with the rest of the run: the stop signal caught (0: none), read
// between chunks, and the count of bytes done so far, for the progress line.
struct StreamShared {
    const std::atomic<int>* stop_signal;
    std::atomic<std::int64_t>* bytes_done;
};

// Blends the laid logo into `chunk`, which holds the bytes [offset, offset + count) of a 24-bit
// BMP file whose rows (bottom-up, after its 54-byte header) lie `stride` bytes apart: every row
// of the spot's window that meets that range, clipped to it and, where the logo's lit spans are
// known, to the row's lit bytes. With the transparent blend's own table (blend_table.h) the
// fastest kernel blends, with any other laid.blend the table kernel with that table. The logo
// is only read.
void blend_laid_chunk(const LaidLogo& laid, std::int64_t stride, unsigned char* chunk,
                      std::int64_t offset, std::int64_t count);

// Streams the input `in_fd` (from its start, read at offsets: its own position is neither used
// nor moved) into `out_fd` (at its current position, empty), with `laid` laid on its picture of
// main.width x main.height.
// `buffer` (`buffer_bytes`, at least 4096) belongs to the caller and is only scratch space
// here; it must not overlap the logo. Its first `ahead` bytes (at most `buffer_bytes` and the
// photo's size) hold the input's first bytes already, read with the header: they are not read
// again.
StreamStatus stream_marked_file(int in_fd, int out_fd, const MainLayout& main,
                                const LaidLogo& laid, unsigned char* buffer,
                                std::size_t buffer_bytes, std::int64_t ahead,
                                const StreamShared& shared, int* error);

#endif
