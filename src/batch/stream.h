// One photo streamed into its result: the main image's bytes, header and filler included, with
// the logo blended into the bottom-left block that both cover, exactly as tavlok writes them,
// without ever holding more than one buffer of the photo in memory.
//
// The rows the logo touches go through the caller's buffer: read, blended span by span with the
// same kernels as tavlok (only the lit part of each row, where the logo's lit spans are known),
// written. From the first 64 KiB boundary after them to the end the bytes
// are not changed at all: on Linux they go by copy_file_range, which lets a filesystem that can
// share blocks share them and keeps the rest inside the kernel; where that call is missing or
// refused (another filesystem, an old kernel, Windows) they go through the same buffer. Nothing
// here opens, closes, allocates or prints.
#ifndef TAVLOK_BATCH_STREAM_H
#define TAVLOK_BATCH_STREAM_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "batch/logo.h"
#include "picture/layout.h"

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

// Streams the input `in_fd` (from its start, read at offsets: its own position is neither used
// nor moved) into `out_fd` (at its current position, empty).
// `buffer` (`buffer_bytes`, at least 4096) belongs to the caller and is only scratch space
// here; it must not overlap the logo. Its first `ahead` bytes (at most `buffer_bytes` and the
// photo's size) hold the input's first bytes already, read with the header: they are not read
// again.
StreamStatus stream_marked_file(int in_fd, int out_fd, const MainLayout& main,
                                const LogoPixels& logo, unsigned char* buffer,
                                std::size_t buffer_bytes, std::int64_t ahead,
                                const StreamShared& shared, int* error);

#endif
