/*
 * Starts the batch program and tavlok inside a test's own folder and turns their output, files and
 * verdicts into values that tests can compare. A normal batch run first waits until the files'
 * stamps are settled against one reading of the file clock, then launches; the at-once variant
 * goes straight to the launch. Text helpers cut standard output into lines and add up the
 * summary's counts. The expected report lines are built in this process from the same checking
 * functions the tests link, so they need no run of another program.
 */
#include "batch_test.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "batch/platform.h"
#include "batch/record.h"
#include "check/check.h"
#include "check/shown_text.h"

namespace fs = std::filesystem;

std::string batch_program() {
    const char* program = std::getenv("TAVLOK_BATCH_PROGRAM");
    // A variable that is set but empty counts as not set.
    return program != nullptr && program[0] != '\0' ? program : "tavlok-batch";
}

ToolRun BatchTest::batch(const std::vector<std::string>& args) const {
    wait_for_file_clock();
    return batch_at_once(args);
}

ToolRun BatchTest::batch_at_once(const std::vector<std::string>& args) const {
    // Expectations are used here because gtest's ASSERT macros return nothing and so do not
    // compile in a function that returns a value; the caller gets `run` even after a failed start.
    ToolRun run{-1, "", ""};
    EXPECT_EQ(run_built(batch_program(), args, folder_, &run), 0) << "could not run "
                                                                   << batch_program();
    return run;
}

ToolRun BatchTest::limited_batch(const std::vector<std::string>& limits,
                                 const std::vector<std::string>& args) const {
    wait_for_file_clock();
    std::vector<std::string> words = limits;
    // The "--" ends the limits, so {"--time-limit", "10"} with {"-k"} becomes: --time-limit 10 --
    // PROGRAM -k, where PROGRAM may be several words.
    words.push_back("--");
    for (const std::string& word : built_program_words(batch_program())) words.push_back(word);
    words.insert(words.end(), args.begin(), args.end());
    ToolRun run{-1, "", ""};
    EXPECT_EQ(run_built("tavlok_limited_exec", words, folder_, &run), 0)
        << "could not run tavlok_limited_exec";
    return run;
}

namespace {

// Whether every file in `folder` and below has a stamp that a batch whose file clock reads `now`
// would record, the times more than a few seconds ahead of it left out.
bool stamps_settled_below(const std::string& folder, const FileTime& now) {
    const auto leave_out_ahead = [&](std::int64_t* seconds, std::int64_t* nanoseconds) {
        // With the clock at 1000 s, a time of 1005 s is kept and one of 1006 s becomes zero in
        // both its parts.
        if (*seconds > now.seconds + 5) *seconds = *nanoseconds = 0;
    };
    std::error_code ec;
    fs::recursive_directory_iterator entry(folder, fs::directory_options::skip_permission_denied,
                                           ec);
    // The error-code forms do not throw: a folder that cannot be opened or walked further ends the
    // loop, and the answer rests on the files seen until then.
    for (; !ec && entry != fs::recursive_directory_iterator(); entry.increment(ec)) {
        std::error_code kind_error;
        if (entry->is_directory(kind_error)) continue;
        FileStamp stamp;
        // A file that cannot be stamped has nothing to wait for and does not hold up the run.
        if (stamp_named_file(entry->path().string().c_str(), &stamp) != 0) continue;
        leave_out_ahead(&stamp.seconds, &stamp.nanoseconds);
        leave_out_ahead(&stamp.status_seconds, &stamp.status_nanoseconds);
        // Every file is judged against the one reading made before the walk began, not against the
        // moment its stamp was read.
        stamp.taken = now;
        if (!stamp_settled(stamp)) return false;
    }
    return true;
}

}  // namespace

void BatchTest::wait_for_file_clock() const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each round reads the clock again and walks the whole folder again; the deadline is looked at
    // only after a round that found an unsettled file.
    while (!stamps_settled_below(folder_, file_clock_now())) {
        if (std::chrono::steady_clock::now() > give_up) {
            ADD_FAILURE() << "the file clock did not pass the last change of the files in "
                          << folder_ << " within 10 s";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

Bytes BatchTest::tavlok_result(const std::string& input, const std::string& logo) const {
    std::error_code ec;
    fs::create_directories(path("tavlok-out"), ec);
    const std::string out = "tavlok-out/result.bmp";
    // An earlier call's result goes first, or a run that writes nothing would return the old
    // bytes.
    fs::remove(path(out), ec);
    const std::string main_word = input[0] == '-' ? "./" + input : input;
    ToolRun run{-1, "", ""};
    EXPECT_EQ(run_built("tavlok", {"-fi1c", main_word, "-fi2c", logo, "-foc", out, "-typl", "0"},
                        folder_, &run), 0);
    Bytes bytes;
    if (fs::exists(path(out), ec)) read_file(path(out), &bytes);
    return bytes;
}

std::vector<std::string> BatchTest::temporaries(const std::string& folder) const {
    std::vector<std::string> names;
    std::error_code ec;
    // Only the folder itself is listed, not those below it; one that cannot be opened gives an
    // empty list.
    for (const fs::directory_entry& entry : fs::directory_iterator(path(folder), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".tavlok-batch.", 0) == 0) names.push_back(name);
    }
    return names;
}

unsigned char logo_byte(int x, int y, int k) {
    // For example x = 4, y = 1, k = 1 gives 212 + 29 + 97 = 338, stored as 82; the byte at 0, 0, 0
    // is black.
    return static_cast<unsigned char>((x * 53 + y * 29 + k * 97) % 256);
}

Bytes paletted() {
    // 1078 is 14 + 40 bytes of headers and 256 palette entries of 4 bytes; the 8 are 4 x 2 pixels
    // of one byte, whose rows need no padding.
    Bytes b = make_header(1078 + 8, 4, 2, 8);
    b.resize(1078 + 8, 0x41);
    return b;
}

std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // "a\n\nb\n" gives "a", "" and "b": an empty line inside is kept, but the final newline starts
    // no further line.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
#ifdef _WIN32
        // Standard output is a text stream there: every line ends in "\r\n".
        if (!line.empty() && line.back() == '\r') line.pop_back();
#endif
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::string summary_line(const std::string& out) {
    const std::vector<std::string> lines = text_lines(out);
    if (lines.empty() || lines.back().rfind("tavlok-batch: ", 0) != 0) return "";
    return lines.back();
}

long summary_total(const std::string& summary) {
    long marked = 0, not_marked = 0, failed = 0, skipped = 0, not_started = 0;
    // An empty summary matches no number, so it also ends here with -1.
    if (std::sscanf(summary.c_str(), "tavlok-batch: %ld marked, %ld not marked, %ld failed, %ld "
                    "skipped", &marked, &not_marked, &failed, &skipped) != 4) {
        return -1;
    }
    // The comma after "skipped" appears only with the fifth count: 3, 1, 0 and 2 alone total 6,
    // and with ", 4 not started" they total 10.
    const std::size_t at = summary.find(" skipped, ");
    if (at != std::string::npos &&
        std::sscanf(summary.c_str() + at, " skipped, %ld not started", &not_started) != 1) {
        return -1;
    }
    return marked + not_marked + failed + skipped + not_started;
}

std::string expected_verdict_line(const std::string& name, CheckRole role) {
    BmpFileFacts facts;
    read_file_facts(name.c_str(), &facts);
    CheckReport report;
    judge_contents_facts(name.c_str(), facts, role, &report);
    std::string line = shown(name) + ": " + verdict_name(report.verdict) + ": " + report.reason;
    // A verdict without a fix ends after its reason, with no "; fix: " part.
    if (!report.fix.empty()) line += "; fix: " + report.fix;
    return line;
}

std::string expected_report_line(const std::string& name, std::string* cause_key) {
    BmpFileFacts facts;
    read_file_facts(name.c_str(), &facts);
    CheckReport report;
    judge_contents_facts(name.c_str(), facts, kRoleMain, &report);
    CheckCause cause;
    // The text after the verdict comes from the cause, not from the report's own longer reason,
    // and no fix is added.
    describe_cause(facts, report, &cause);
    if (cause_key != nullptr) *cause_key = cause.key;
    return shown(name) + ": " + verdict_name(report.verdict) + ": " + cause.reason;
}

bool judged_overlaid(const std::string& path) {
    BmpFileFacts facts;
    read_file_facts(path.c_str(), &facts);
    CheckReport report;
    return judge_contents_facts(path.c_str(), facts, kRoleMain, &report) == kOverlaid;
}

void expect_same_bytes(const Bytes& got, const Bytes& want, const std::string& what) {
    // The lengths are printed too, since strings may differ only in where they end.
    const long at = first_difference(got, want);
    EXPECT_EQ(at, -1) << what << ": first difference at byte " << at << " (lengths "
                      << got.size() << " and " << want.size() << ")";
}
