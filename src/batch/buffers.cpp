// The buffers' sizes and pages.
#include "batch/buffers.h"

#include <algorithm>
#include <cstdlib>

#include "bmp/bmp.h"

unsigned char* allocate_buffer(std::size_t bytes, bool huge) {
    return huge ? allocate_image_buffer(bytes) : static_cast<unsigned char*>(std::malloc(bytes));
}

std::size_t buffer_size(bool examined, std::int64_t largest, bool huge_pages) {
    const std::size_t most = huge_pages ? kMaxBufferBytes : kMaxSmallPageBufferBytes;
    if (!examined) return most;
    // Compared as signed numbers, so a zero or negative size ends at the minimum: 1,000,000 bytes
    // gives 65,536 on small pages, 1,000,000 on huge ones.
    if (largest >= static_cast<std::int64_t>(most)) return most;
    if (largest <= static_cast<std::int64_t>(kMinBufferBytes)) return kMinBufferBytes;
    return static_cast<std::size_t>(largest);
}

std::size_t photos_a_thread(std::size_t photos, int jobs) {
    // No more threads than photos count: 3 photos with 8 jobs give 1 each, not 0.
    const std::size_t threads =
        std::min(static_cast<std::size_t>(jobs), std::max<std::size_t>(photos, 1));
    // Zero jobs would otherwise divide by zero.
    return photos / std::max<std::size_t>(threads, 1);
}
