// The sizes of the buffers a run reads photos through, one a thread, and whether they (and the
// logo) take huge pages.
#ifndef TAVLOK_BATCH_BUFFERS_H
#define TAVLOK_BATCH_BUFFERS_H

#include <cstddef>
#include <cstdint>

// Every photo's pass reuses one buffer per thread, of this size or of the largest photo's if that
// is smaller. On small pages (a batch of a few photos) it is smaller: each 4 KiB page of fresh
// memory costs a fault the first time it is written, about what a read and a write of 64 KiB cost
// beyond their copies, so that for one photo of 1 MB a 64 KiB buffer takes a quarter of a
// millisecond less than one of 2 MiB; a large logo's rows then take more, shorter reads.
const std::size_t kMaxBufferBytes = std::size_t{2} << 20;
const std::size_t kMaxSmallPageBufferBytes = std::size_t{64} << 10;
const std::size_t kMinBufferBytes = 4096;

// From this many photos a thread on, its buffer and the logo take huge pages where the system
// offers them (allocate_image_buffer): reads into them cost less than into small pages, which
// pays for the higher cost of taking a fresh huge page into use, on a virtual machine after a
// pause several milliseconds (docs/benchmarks.md). A batch of a few photos takes small pages.
const std::size_t kPhotosForHugePages = 8;

// A buffer of `bytes`, of huge pages where the system offers them and `huge` asks for them, or
// nullptr; released with std::free.
unsigned char* allocate_buffer(std::size_t bytes, bool huge);

// The size of each thread's buffer: the largest photo's (`largest_bytes`), within its bounds
// (those of small pages without `huge_pages`), where the plan stat-ed the photos (`examined`);
// else the largest.
std::size_t buffer_size(bool examined, std::int64_t largest_bytes, bool huge_pages);

// How many photos each of at most `jobs` threads takes of `photos`, rounded down.
std::size_t photos_a_thread(std::size_t photos, int jobs);

#endif
