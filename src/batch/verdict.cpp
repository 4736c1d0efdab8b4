/*
 * Copies the checker's report on one input into an InputJudgement, by one path for a descriptor
 * already open and another for a bare name; both reset the caller's struct first, so nothing
 * survives in it from an earlier input.
 */
#include "batch/verdict.h"

#include "bmp/bmp.h"

namespace {

void take_report(const CheckReport& report, InputJudgement* judgement) {
    judgement->verdict = report.verdict;
    judgement->reason = report.reason;
    judgement->fix = report.fix;
}

}  // namespace

void judge_open_input(int fd, const char* name, CheckRole role, const BmpOpenStatus& status,
                      InputJudgement* judgement) {
    *judgement = InputJudgement{kRefused, std::string(), std::string(), 0, 0, 0, 0};
    BmpFileFacts facts;
    read_open_file_facts_given(fd, status, &facts);
    CheckReport report;
    judge_facts(name, facts, role, &report);
    take_report(report, judgement);
    // Any other verdict returns with the size, width, height and padding still at the zeros set
    // above.
    if (report.verdict != kOverlaid) return;
    // Overlaid: the whole header came, and the size rules found the 24-bit layout in it.
    BmpHeaderFields fields;
    decode_bmp_header(facts.header, &fields);
    BmpLayout layout;
    infer_layout(fields.declared_size, fields.width, fields.height, &layout);
    judgement->size = fields.declared_size;
    judgement->width = fields.width;
    judgement->height = fields.height;
    judgement->row_padding = layout.row_padding;
}

// Takes over the report alone: whatever the verdict, the geometry stays zero, since no header is
// decoded here.
void judge_named_input(const char* name, CheckRole role, InputJudgement* judgement) {
    *judgement = InputJudgement{kRefused, std::string(), std::string(), 0, 0, 0, 0};
    CheckReport report;
    judge_file(name, role, &report);
    take_report(report, judgement);
}
