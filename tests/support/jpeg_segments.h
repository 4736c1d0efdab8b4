// JPEG marker segments for the tests that make photos with metadata and compare the metadata of
// results with their photos'.
#ifndef TAVLOK_TESTS_SUPPORT_JPEG_SEGMENTS_H
#define TAVLOK_TESTS_SUPPORT_JPEG_SEGMENTS_H

#include <string>
#include <vector>

#include "bmp_fixture.h"

// An APPn or COM marker segment holding `payload`: marker, length and payload.
Bytes jpeg_segment(int marker, const std::string& payload);

// The JPEG file `plain` with an EXIF segment first that holds only an orientation tag of value
// `orientation` (1..8; 6: turned a quarter clockwise to be shown).
Bytes with_exif_orientation(const Bytes& plain, int orientation);

// The APPn and COM segments of a JPEG file before its first scan, in order, each whole.
std::vector<Bytes> jpeg_markers(const Bytes& file);

#endif
