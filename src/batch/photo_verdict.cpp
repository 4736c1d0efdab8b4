// The verdict on one input, from facts the batch's own open gave: tavlok-check judges them.
#include "batch/photo_verdict.h"

#include <cerrno>

#include "batch/platform.h"
#include "bmp/bmp.h"

namespace {

// The facts read_file_facts gives for the same failure: a FIFO, refused unopened as a file that
// cannot be read at a position, or the open's own error.
void facts_of_failed_open(int open_error, BmpFileFacts* facts) {
    *facts = BmpFileFacts{};
    facts->length = -1;
    // ESPIPE stands for a FIFO that was never opened, so it is recorded as a failed seek and
    // open_error keeps its default.
    if (open_error == ESPIPE) {
        facts->kind = kBmpFifo;
        facts->seek_error = ESPIPE;
    } else {
        facts->open_error = open_error;
    }
}

}  // namespace

void judge_input(int fd, int open_error, const BmpOpenStatus& status, const char* name,
                 CheckRole role, InputJudgement* judgement) {
    // The count is required by the call but means nothing here, as no buffer is passed.
    std::int64_t none = 0;
    judge_input_reading_ahead(fd, open_error, status, name, role, nullptr, 0, &none, judgement);
}

void judge_input_reading_ahead(int fd, int open_error, const BmpOpenStatus& status,
                               const char* name, CheckRole role, unsigned char* ahead,
                               std::int64_t ahead_bytes, std::int64_t* ahead_got,
                               InputJudgement* judgement) {
    *judgement = InputJudgement{CheckReport{kRefused, std::string(), std::string(), CheckFix{}},
                                MainLayout{0, 0, 0, 0}, 0, CheckCause{}};
    *ahead_got = 0;
    BmpFileFacts facts;
    if (fd < 0) {
        facts_of_failed_open(open_error, &facts);
    } else {
        if (ahead != nullptr) {
            read_open_file_facts_ahead(fd, status, ahead, ahead_bytes, ahead_got, &facts);
        } else {
            read_open_file_facts_given(fd, status, &facts);
        }
        // A folder can be opened but not read, so EISDIR says what the input is and is not kept as
        // a disk failure.
        if (facts.read_error != EISDIR) judgement->read_error = facts.read_error;
    }
    // On this return the layout stays all zero, as set above.
    if (judge_contents_facts(name, facts, role, &judgement->report) != kOverlaid) {
        describe_cause(facts, judgement->report, &judgement->cause);
        return;
    }
    // Overlaid: the whole header came, and the size rules found the 24-bit layout in it.
    BmpHeaderFields fields;
    decode_bmp_header(facts.header, &fields);
    BmpLayout layout;
    infer_layout(fields.declared_size, fields.width, fields.height, &layout);
    judgement->layout = MainLayout{fields.declared_size, fields.width, fields.height,
                                   layout.row_padding};
}

// Must be called straight after the open, since a failed open is known only by the errno it left.
// A false return does not mean the input is closed: when only the stamp failed, *fd is still open,
// so callers test *fd.
bool opened_input(int* fd, int* open_error, FileStamp* stamp, BmpOpenStatus* status) {
    *open_error = *fd < 0 ? errno : 0;
    if (*fd < 0) return false;
    const bool stamped = examine_open_file(*fd, stamp, status) == 0;
    // Comes after the fstat because it needs the kind found there. If it fails, the descriptor is
    // closed here and the input counts as not opened, even if its stamp was taken.
    if (finish_opening_input(*fd, status->kind) != 0) {
        *open_error = errno;
        // The errno is already stored, so closing cannot overwrite it.
        close_file(*fd);
        *fd = -1;
        return false;
    }
    return stamped;
}

// The caller owns photo->fd afterwards and closes it when it is not -1. An input that failed to
// open is judged too, so photo->judgement is filled in either way.
void open_and_judge_photo(const WalkedInput& input, bool known_regular, KeptFolder* kept,
                          unsigned char* ahead, std::int64_t ahead_bytes, OpenedPhoto* photo) {
    photo->fd = open_photo(input, known_regular, kept);
    int open_error = 0;
    BmpOpenStatus facts{kBmpOtherKind, -1};
    // The kind and length set above are what the judgement starts from if the fstat gives none.
    photo->stamped = opened_input(&photo->fd, &open_error, &photo->before, &facts);
    photo->ahead = 0;
    judge_input_reading_ahead(photo->fd, open_error, facts, input.path.c_str(), kRoleMain, ahead,
                              ahead_bytes, &photo->ahead, &photo->judgement);
}
