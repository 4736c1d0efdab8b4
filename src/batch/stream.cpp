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
#include "overlay/blend_table.h"

namespace {

// The in-kernel copy starts at a multiple of this, the same offset in both files: filesystems
// share whole blocks only (4 KiB, or a multiple up to 64 KiB), so that its blocks line up, and
// where the kernel copies through a pipe (ext4) the result's pages in memory are as large as
// where the copy starts allows, small ones from an offset aligned to 4 KiB only
// (docs/benchmarks.md).
const std::int64_t kShareAlignment = std::int64_t{64} << 10;

// One in-kernel copy call moves at most this much, so that a stop signal is seen soon.
const std::int64_t kCopyStep = std::int64_t{8} << 20;

// The rows of the laid logo's window that the blend may change: those of the spot, less those
// past the logo's last lit row where its lit spans are known.
std::int64_t rows_to_blend(const LaidLogo& laid) {
    std::int64_t rows = laid.spot.columns > 0 ? laid.spot.rows : 0;
    if (laid.logo.lit_start != nullptr) {
        rows = std::min(rows, std::max<std::int64_t>(laid.logo.lit_rows - laid.spot.logo_y, 0));
    }
    return rows;
}

// What one photo's pass needs besides its two descriptors: where the blend goes and the scratch
// buffer (the caller's, reused from photo to photo).
struct Pass {
    int in_fd;
    int out_fd;
    const MainLayout* main;
    const LaidLogo* laid;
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
        blend_laid_chunk(*pass.laid, 3 * std::int64_t{pass.main->width} + pass.main->row_padding,
                         pass.buffer, offset, got);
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

void blend_laid_chunk(const LaidLogo& laid, std::int64_t stride, unsigned char* chunk,
                      std::int64_t offset, std::int64_t count) {
    const LogoSpot& spot = laid.spot;
    const MarkLogo& logo = laid.logo;
    const std::int64_t rows = rows_to_blend(laid);
    if (rows == 0) return;
    // The fastest kernel, asked once a chunk rather than once a row, computes the transparent
    // blend alone.
    const bool own_table = laid.blend == blend_detail::kTable.bytes;
    const BlendSpanFunction fast = own_table ? fastest_blend_kernel().span : nullptr;
    const std::int64_t logo_stride = 3 * std::int64_t{logo.width} + logo.row_padding;
    const std::int64_t span = 3 * spot.columns;
    const std::int64_t end = offset + count;
    const std::int64_t first = offset > kBmpHeaderBytes ? (offset - kBmpHeaderBytes) / stride : 0;
    for (std::int64_t k = std::max<std::int64_t>(first - spot.y, 0); k < rows; ++k) {
        const std::int64_t row_start = kBmpHeaderBytes + (spot.y + k) * stride + 3 * spot.x;
        if (row_start >= end) break;
        const std::int64_t logo_row = spot.logo_y + k;
        // The window's bytes of this row from its start, [lit_start, lit_end).
        std::int64_t lit_start = 0;
        std::int64_t lit_end = span;
        if (logo.lit_start != nullptr) {
            lit_start = std::max<std::int64_t>(logo.lit_start[logo_row] - 3 * spot.logo_x, 0);
            lit_end = std::min<std::int64_t>(logo.lit_end[logo_row] - 3 * spot.logo_x, span);
        }
        const std::int64_t from = std::max(row_start + lit_start, offset);
        const std::int64_t to = std::min(row_start + lit_end, end);
        if (from >= to) continue;
        const unsigned char* second = logo.data + kBmpHeaderBytes + logo_row * logo_stride +
                                      3 * spot.logo_x + (from - row_start);
        const std::size_t bytes = static_cast<std::size_t>(to - from);
        if (own_table) {
            fast(chunk + (from - offset), second, bytes);
        } else {
            blend_span_with_table(chunk + (from - offset), second, bytes, laid.blend);
        }
    }
}

StreamStatus stream_marked_file(int in_fd, int out_fd, const MainLayout& main,
                                const LaidLogo& laid, unsigned char* buffer,
                                std::size_t buffer_bytes, std::int64_t ahead,
                                const StreamShared& shared, int* error) {
    *error = 0;
    // With no pixel in common nothing is blended at all; nor past the logo's last lit row, where
    // it is known.
    const std::int64_t rows = rows_to_blend(laid);
    const std::int64_t stride = 3 * std::int64_t{main.width} + main.row_padding;
    const auto share_below = [](std::int64_t at) { return at / kShareAlignment * kShareAlignment; };
    const auto share_above = [&main](std::int64_t at) {
        return std::min((at + kShareAlignment - 1) / kShareAlignment * kShareAlignment, main.size);
    };
    // The bytes read ahead are written from the buffer, not read again by the kernel: the buffer
    // takes them up to the next share boundary.
    const std::int64_t lead = share_above(ahead);
    // The blended rows go through the buffer, from the share boundary below their first byte to
    // the one after their last; the bytes below them (a logo laid higher up) and above them do
    // not change.
    std::int64_t from = lead;
    std::int64_t to = lead;
    if (rows > 0) {
        from = share_below(kBmpHeaderBytes + laid.spot.y * stride);
        to = share_above(kBmpHeaderBytes + (laid.spot.y + rows) * stride);
    }
    const Pass pass{in_fd,  out_fd, &main, &laid,
                    buffer, static_cast<std::int64_t>(buffer_bytes), &shared};
    if (from <= lead) {
        StreamStatus status = copy_through_buffer(pass, 0, std::max(to, lead), ahead, error);
        if (status != kStreamWritten) return status;
        return copy_unchanged(pass, std::max(to, lead), main.size, error);
    }
    StreamStatus status = copy_through_buffer(pass, 0, lead, ahead, error);
    if (status == kStreamWritten) status = copy_unchanged(pass, lead, from, error);
    if (status == kStreamWritten) status = copy_through_buffer(pass, from, to, 0, error);
    if (status != kStreamWritten) return status;
    return copy_unchanged(pass, to, main.size, error);
}
