#include "batch/verdict.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "batch/system.h"

#include "bmp/bmp.h"

namespace {

const char* const kVerdictWords[] = {"overlaid", "misread", "not overlaid", "refused"};

// Interim judge until tavlok-check offers its verdict without printing: the size rules and the
// header fields that decide between overlaid and the rest.
void judge_header(const unsigned char* header, std::int64_t header_bytes, std::int64_t length,
                  InputJudgement* j) {
    j->verdict = kRefused;
    if (header_bytes < kBmpHeaderBytes) {
        j->reason = "shorter than the 54-byte header";
        return;
    }
    BmpHeaderFields f;
    decode_bmp_header(header, &f);
    BmpLayout layout;
    j->size = f.declared_size;
    j->width = f.width;
    j->height = f.height;
    if (infer_layout(f.declared_size, f.width, f.height, &layout) != kLayoutFound ||
        length != f.declared_size) {
        j->reason = "the size does not fit";
        return;
    }
    j->row_padding = layout.row_padding;
    if (layout.bytes_per_pixel == 1) {
        j->verdict = kNotOverlaid;
        j->reason = "taken as 8-bit";
        return;
    }
    bool agrees = f.signature[0] == 'B' && f.signature[1] == 'M' && f.info_size == 40 &&
                  f.bit_count == 24 && f.compression == 0 && f.pixel_offset == 54 &&
                  f.picture_width == f.width && f.picture_height == f.height;
    j->verdict = agrees ? kOverlaid : kMisread;
    j->reason = agrees ? "" : "the header says otherwise";
}

}  // namespace

void judge_open_input(int fd, const char* name, InputRole role, InputJudgement* judgement) {
    (void)name;
    (void)role;
    *judgement = InputJudgement{kRefused, std::string(), std::string(), 0, 0, 0, 0};
    unsigned char header[kBmpHeaderBytes];
    if (seek_to_start(fd) != 0) {
        judgement->reason = "cannot be read at a position";
        return;
    }
    std::int64_t got = read_fully(fd, header, kBmpHeaderBytes);
    FileStamp stamp;
    std::int64_t length = stamp_open_file(fd, &stamp) == 0 ? stamp.size : -1;
    judge_header(header, got, length, judgement);
}

void judge_named_input(const char* name, InputRole role, InputJudgement* judgement) {
    (void)role;
    int error = errno;
    *judgement = InputJudgement{kRefused, std::string(), std::string(), 0, 0, 0, 0};
    judgement->reason = std::string("cannot be opened: ") + std::strerror(error);
    (void)name;
}

const char* verdict_word(CheckVerdict verdict) { return kVerdictWords[verdict]; }
