// The verdict on one input, from facts the batch's own open gave: tavlok-check judges them.
#include "batch/verdict.h"

#include <cerrno>

#include "bmp/bmp.h"

namespace {

void judge(const char* name, const BmpFileFacts& facts, CheckRole role,
           InputJudgement* judgement) {
    *judgement = InputJudgement{CheckReport{kRefused, std::string(), std::string()},
                                MainLayout{0, 0, 0, 0}};
    judge_facts(name, facts, role, &judgement->report);
}

}  // namespace

void judge_open_input(int fd, const char* name, CheckRole role, InputJudgement* judgement) {
    BmpFileFacts facts;
    read_open_file_facts(fd, &facts);
    judge(name, facts, role, judgement);
    if (judgement->report.verdict != kOverlaid) return;
    // Overlaid: the whole header came, and the size rules found the 24-bit layout in it.
    BmpHeaderFields fields;
    decode_bmp_header(facts.header, &fields);
    BmpLayout layout;
    infer_layout(fields.declared_size, fields.width, fields.height, &layout);
    judgement->layout = MainLayout{fields.declared_size, fields.width, fields.height,
                                   layout.row_padding};
}

void judge_failed_open(int open_error, const char* name, CheckRole role,
                       InputJudgement* judgement) {
    // The facts read_file_facts gives for the same failure: a FIFO, refused unopened as a file
    // that cannot be read at a position, or the open's own error.
    BmpFileFacts facts{};
    facts.length = -1;
    if (open_error == ESPIPE) {
        facts.kind = kBmpFifo;
        facts.seek_error = ESPIPE;
    } else {
        facts.open_error = open_error;
    }
    judge(name, facts, role, judgement);
}
