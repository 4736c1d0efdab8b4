// Image buffers: every size is usable and released with free, large ones start on a 2 MiB
// boundary and, where the kernel offers transparent huge pages, are backed by them once written
// (one of a megabyte by a single huge page),
// the largest file's size has a buffer on 32-bit systems too, and a size no system can give
// yields no buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "bmp/bmp.h"
#include "launch.h"

namespace {

const std::size_t kMiB = std::size_t{1} << 20;

TEST(ImageBuffer, EverySizeIsWritableAndLargeOnesStartOnTwoMiBBoundary) {
    const std::size_t sizes[] = {54, 4096, 2 * kMiB - 1, 2 * kMiB, 2 * kMiB + 54, 7 * kMiB + 3};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        unsigned char* buffer = allocate_image_buffer(size);
        ASSERT_NE(buffer, nullptr);
        std::memset(buffer, 0xA5, size);
        EXPECT_EQ(buffer[0], 0xA5);
        EXPECT_EQ(buffer[size - 1], 0xA5);
#ifndef _WIN32
        if (size >= 2 * kMiB) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer) % (2 * kMiB), 0u);
        }
#endif
        std::free(buffer);
    }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVLOK_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TAVLOK_ADDRESS_SANITIZER 1
#endif

TEST(ImageBuffer, NoBufferForASizeBeyondAnyMemory) {
#ifdef TAVLOK_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer stops the process instead of returning no memory";
#endif
    // More than half of any address space: beyond what an allocation may have on every system.
    EXPECT_EQ(allocate_image_buffer(SIZE_MAX / 2 + 1), nullptr);
}

// The largest file, 2^31 - 1 bytes, takes more than half of a 32-bit address space; it must get a
// buffer there too, aligned or not.
TEST(ImageBuffer, LargestFileHasABuffer) {
    const std::size_t largest = 2147483647;
    unsigned char* buffer = allocate_image_buffer(largest);
    ASSERT_NE(buffer, nullptr);
    buffer[0] = 1;
    buffer[largest - 1] = 2;
    EXPECT_EQ(buffer[0] + buffer[largest - 1], 3);
    std::free(buffer);
}

#ifdef __linux__
// "always", "madvise" or "never": the bracketed word of the kernel's setting, or "" without one.
std::string huge_page_mode() {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    std::getline(in, line);
    std::size_t open = line.find('[');
    std::size_t close = line.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open) return "";
    return line.substr(open + 1, close - open - 1);
}

// How often the kernel gave small pages where a huge one was asked for, as none was free
// (memory pressure, fragmentation): the premise of the tests below, checked when they run.
long huge_page_fallbacks() {
    std::ifstream in("/proc/vmstat");
    std::string key;
    long value = 0;
    while (in >> key >> value) {
        if (key == "thp_fault_fallback") return value;
    }
    return 0;
}

// Kilobytes of huge pages in the mappings of this process that overlap [begin, end).
long huge_page_kb(std::uintptr_t begin, std::uintptr_t end) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool overlaps = false;
    long kb = 0;
    while (std::getline(smaps, line)) {
        std::uintptr_t from = 0;
        std::uintptr_t to = 0;
        char dash = 0;
        std::istringstream fields(line);
        if (fields >> std::hex >> from >> dash >> to && dash == '-') {
            overlaps = from < end && to > begin;
        } else if (overlaps && line.rfind("AnonHugePages:", 0) == 0) {
            kb += std::strtol(line.c_str() + std::strlen("AnonHugePages:"), nullptr, 10);
        }
    }
    return kb;
}

// Whether any page of [begin, begin + size) is in memory already: a buffer that glibc takes from
// memory it had in use keeps the small pages it has.
bool any_page_resident(std::uintptr_t begin, std::size_t size) {
    const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = begin / page * page;
    const std::size_t length = static_cast<std::size_t>(begin + size - from);
    std::string resident((length + page - 1) / page, '\0');
    if (::mincore(reinterpret_cast<void*>(from), length,
                  reinterpret_cast<unsigned char*>(&resident[0])) != 0) {
        return false;
    }
    for (char c : resident) {
        if ((c & 1) != 0) return true;
    }
    return false;
}

// Whether the kernel gives a huge page right now to a fresh, advised, aligned mapping of this
// process: the control for the tests below. Under memory pressure or fragmentation it may not,
// and a buffer that glibc takes from memory it had in use already (after large frees it serves
// big requests from its heap) keeps its small pages; neither says anything of the buffer's code.
bool kernel_gives_a_huge_page_now() {
    const std::size_t span = 4 * kMiB;
    void* mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return false;
    const auto at = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (at + 2 * kMiB - 1) / (2 * kMiB) * (2 * kMiB);
    bool huge = false;
    if (::madvise(reinterpret_cast<void*>(aligned), 2 * kMiB, MADV_HUGEPAGE) == 0) {
        std::memset(reinterpret_cast<void*>(aligned), 1, 2 * kMiB);
        huge = huge_page_kb(aligned, aligned + 2 * kMiB) == 2048;
    }
    ::munmap(mapped, span);
    return huge;
}

// The whole 2 MiB pages of the buffer become huge pages when written; the tail after the last
// whole one keeps small pages (checked where only advised memory gets huge pages).
TEST(ImageBuffer, WrittenBufferIsBackedByHugePagesWhereTheKernelOffersThem) {
    if (runs_emulated()) {
        GTEST_SKIP() << "under qemu-user the advice does not reach the kernel and the memory map "
                        "shows no huge pages";
    }
    const std::string mode = huge_page_mode();
    if (mode != "madvise" && mode != "always") {
        GTEST_SKIP() << "transparent huge pages are off here ('" << mode << "')";
    }
    const std::size_t size = 8 * kMiB + 12345;
    unsigned char* buffer = allocate_image_buffer(size);
    ASSERT_NE(buffer, nullptr);
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer);
    if (any_page_resident(begin, 8 * kMiB)) {
        std::free(buffer);
        GTEST_SKIP() << "the allocator gave memory it had in use already (small pages)";
    }
    const long fallbacks = huge_page_fallbacks();
    std::memset(buffer, 1, size);
    if (huge_page_kb(begin, begin + 8 * kMiB) < 2048 &&
        (huge_page_fallbacks() > fallbacks || !kernel_gives_a_huge_page_now())) {
        std::free(buffer);
        GTEST_SKIP() << "the kernel gives no huge page now, not even to a fresh mapping (memory "
                        "pressure, fragmentation): small pages instead";
    }
    EXPECT_GE(huge_page_kb(begin, begin + 8 * kMiB), 2048);
    if (mode == "madvise") EXPECT_EQ(huge_page_kb(begin + 8 * kMiB, begin + size), 0);
    std::free(buffer);
}

// A photo of a megabyte is read into one huge page instead of 256 fresh small ones.
TEST(ImageBuffer, BufferOfAMegabyteIsOneHugePageOnceWritten) {
    if (runs_emulated()) GTEST_SKIP() << "under qemu-user the advice does not reach the kernel";
#ifdef TAVLOK_ADDRESS_SANITIZER
    GTEST_SKIP() << "AddressSanitizer writes the first bytes of every allocation before the "
                    "advice, so that its first small page is taken into use";
#endif
    const std::string mode = huge_page_mode();
    if (mode != "madvise" && mode != "always") {
        GTEST_SKIP() << "transparent huge pages are off here ('" << mode << "')";
    }
    for (std::size_t size : {std::size_t{1040986}, 2 * kMiB - 1}) {
        SCOPED_TRACE(size);
        unsigned char* buffer = allocate_image_buffer(size);
        ASSERT_NE(buffer, nullptr);
        const auto begin = reinterpret_cast<std::uintptr_t>(buffer);
        EXPECT_EQ(begin % (2 * kMiB), 0u);
        if (any_page_resident(begin, size)) {
            std::free(buffer);
            GTEST_SKIP() << "the allocator gave memory it had in use already (small pages)";
        }
        const long fallbacks = huge_page_fallbacks();
        std::memset(buffer, 1, size);
        if (huge_page_kb(begin, begin + size) != 2048 &&
            (huge_page_fallbacks() > fallbacks || !kernel_gives_a_huge_page_now())) {
            std::free(buffer);
            GTEST_SKIP() << "the kernel gives no huge page now, not even to a fresh mapping "
                            "(memory pressure, fragmentation): small pages instead";
        }
        EXPECT_EQ(huge_page_kb(begin, begin + size), 2048);
        std::free(buffer);
    }
}
#endif

}  // namespace
