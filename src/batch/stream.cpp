// One photo streamed into its result: the blended rows through the buffer, the rest unchanged.
#include "batch/stream.h"

#include <algorithm>
#include <cerrno>

#if defined(__linux__)
#include <unistd.h>
#endif

#include "batch/platform.h"
#include "bmp/bmp.h"
#include "overlay/blend_kernels.h"

namespace {

// The in-kernel copy starts at a multiple of this, the same offset in both files: filesystems
// share whole blocks only (4 KiB, or a multiple up to 64 KiB), so that its blocks line up, and
// where the kernel copies through a pipe (ext4) the result's pages in memory are as large as
// where the copy starts allows, small ones from an offset aligned to 4 KiB only
// (docs/benchmarks.md).
const std::int64_t kShareAlignment = std::int64_t{64} << 10;

// One in-kernel copy call moves at most this much, so that a stop signal is seen soon.
const std::int64_t kCopyStep = std::int64_t{8} << 20;

// Blends the logo into the part of the buffer that holds the file bytes [offset, offset + count):
// every row of the overlap whose blended span meets that range, clipped to it and, where the
// logo's lit spans are known, to the row's lit bytes. The buffer belongs to the caller; the logo
// is only read.
void blend_chunk(BlendSpanFunction blend, unsigned char* chunk, std::int64_t offset,
                 std::int64_t count, const MainLayout& main, const LogoPixels& logo,
                 std::int64_t rows, std::int64_t span) {
    const std::int64_t stride = 3 * std::int64_t{main.width} + main.row_padding;
    const std::int64_t logo_stride = 3 * std::int64_t{logo.width} + logo.row_padding;
    if (rows == 0) return;
    const std::int64_t end = offset + count;
    std::int64_t y = offset > kBmpHeaderBytes ? (offset - kBmpHeaderBytes) / stride : 0;
    for (; y < rows; ++y) {
        const std::int64_t row_start = kBmpHeaderBytes + y * stride;
        if (row_start >= end) break;
        std::int64_t lit_start = 0;
        std::int64_t lit_end = span;
        if (logo.lit != nullptr) {
            lit_start = logo.lit->start[y];
            lit_end = std::min<std::int64_t>(logo.lit->end[y], span);
        }
        const std::int64_t from = std::max(row_start + lit_start, offset);
        const std::int64_t to = std::min(row_start + lit_end, end);
        if (from >= to) continue;
        blend(chunk + (from - offset),
              logo.data + kBmpHeaderBytes + y * logo_stride + (from - row_start),
              static_cast<std::size_t>(to - from));
    }
}

// What one photo's pass needs besides its two descriptors: where the blend goes and the scratch
// buffer (the caller's, reused from photo to photo).
struct Pass {
    int in_fd;
    int out_fd;
    const MainLayout* main;
    const LogoPixels* logo;
    BlendSpanFunction blend;  // the fastest kernel, asked once a photo rather than once a row
    std::int64_t rows;  // rows of the overlap
    std::int64_t span;  // blended bytes at the start of each of them
    unsigned char* buffer;
    std::int64_t buffer_bytes;
    const StreamShared* shared;
};

// Moves the file bytes [offset, end) of the input to the current position of the result
// through the buffer, blending whatever part of the overlap they hold. The first `ahead` of
// them are in the buffer already.
StreamStatus copy_through_buffer(const Pass& pass, std::int64_t offset, std::int64_t end,
                                 std::int64_t ahead, int* error) {
    while (offset < end) {
        if (pass.shared->stop_signal->load() != 0) return kStreamStopped;
        const std::int64_t want = std::min(end - offset, pass.buffer_bytes);
        std::int64_t got = std::min(ahead, want);
        ahead = 0;
        if (got < want) {
            const std::int64_t more =
                read_fully_at(pass.in_fd, pass.buffer + got, want - got, offset + got);
            if (more < 0) {
                *error = errno;
                return kStreamReadFailed;
            }
            got += more;
        }
        if (got < want) return kStreamCutShort;
        blend_chunk(pass.blend, pass.buffer, offset, got, *pass.main, *pass.logo, pass.rows,
                    pass.span);
        if (write_fully(pass.out_fd, pass.buffer, got) != got) {
            *error = errno;
            return kStreamWriteFailed;
        }
        pass.shared->bytes_done->fetch_add(got);
        offset += got;
    }
    return kStreamWritten;
}

#if defined(__linux__)
// An in-kernel copy that the kernel or filesystem cannot do: copy through the buffer instead.
// These are the errors that say so before anything was copied (as cp takes them: a filesystem
// or a security module refusing the call, a seccomp filter, FUSE and network filesystems).
bool copy_unsupported(int error) {
    return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL ||
           error == EBADF || error == EPERM || error == ETXTBSY || error == ENOTSUP ||
           error == ENOTTY || error == EACCES || error == ENOENT;
}
#endif

// Copies the bytes [offset, end), which the blend does not touch, inside the kernel where it can.
StreamStatus copy_unchanged(const Pass& pass, std::int64_t offset, std::int64_t end, int* error) {
#if defined(__linux__)
    bool copied = false;
    while (offset < end) {
        if (pass.shared->stop_signal->load() != 0) return kStreamStopped;
        loff_t from = offset;
        const ssize_t moved =
            ::copy_file_range(pass.in_fd, &from, pass.out_fd, nullptr,
                              static_cast<std::size_t>(std::min(end - offset, kCopyStep)),
                              0);
        if (moved < 0) {
            if (errno == EINTR) continue;
            // Unsupported here, said by the first call: it moved nothing, and the result's
            // position is where the copy began, so the buffer takes over from there. Once the
            // kernel has copied, the same error is a failure of this file.
            if (copy_unsupported(errno) && !copied) break;
            *error = errno;
            return is_disk_full(errno) ? kStreamWriteFailed : kStreamCopyFailed;
        }
        if (moved == 0) return kStreamCutShort;
        copied = true;
        pass.shared->bytes_done->fetch_add(moved);
        offset += moved;
    }
#endif
    return copy_through_buffer(pass, offset, end, 0, error);
}

}  // namespace

StreamStatus stream_marked_file(int in_fd, int out_fd, const MainLayout& main,
                                const LogoPixels& logo, unsigned char* buffer,
                                std::size_t buffer_bytes, std::int64_t ahead,
                                const StreamShared& shared, int* error) {
    *error = 0;
    const std::int64_t span = 3 * std::int64_t{std::min(main.width, logo.width)};
    // With no pixel in common (a width of 0) nothing is blended at all.
    // Nor past the logo's last lit row, where it is known.
    std::int64_t rows = span == 0 ? 0 : std::min(main.height, logo.height);
    if (logo.lit != nullptr) rows = std::min<std::int64_t>(rows, logo.lit->rows);
    const std::int64_t stride = 3 * std::int64_t{main.width} + main.row_padding;
    // The bytes up to the end of the last blended row go through the buffer; from the next share
    // boundary on, nothing changes.
    std::int64_t touched = rows > 0 ? kBmpHeaderBytes + rows * stride : 0;
    // The bytes read ahead are written from the buffer, not read again by the kernel.
    touched = std::max(touched, ahead);
    touched = std::min((touched + kShareAlignment - 1) / kShareAlignment * kShareAlignment,
                       main.size);
    const Pass pass{in_fd,  out_fd, &main, &logo, fastest_blend_kernel().span, rows, span,
                    buffer, static_cast<std::int64_t>(buffer_bytes), &shared};
    StreamStatus status = copy_through_buffer(pass, 0, touched, ahead, error);
    if (status != kStreamWritten) return status;
    return copy_unchanged(pass, touched, main.size, error);
}
