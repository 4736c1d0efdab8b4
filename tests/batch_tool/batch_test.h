// What the tests of tavlok-batch share: a folder of their own, the program and tavlok run in
// it, and the checks every test makes of a batch's results.
#ifndef TAVLOK_TESTS_BATCH_TOOL_BATCH_TEST_H
#define TAVLOK_TESTS_BATCH_TOOL_BATCH_TEST_H

#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "check/check.h"
#include "folder_test.h"
#include "launch.h"

// Whether the programs of this build run under a sanitizer, whose own mappings (shadow memory)
// do not fit an address-space limit of the size a test gives its child.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kProgramsSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kProgramsSanitized = true;
#else
constexpr bool kProgramsSanitized = false;
#endif
#else
constexpr bool kProgramsSanitized = false;
#endif

class BatchTest : public FolderTest {
protected:
    BatchTest() : FolderTest("tavlok-batch-") {}

    // Runs tavlok-batch with `args` in the test's folder, once the file clock has passed the
    // last change of the files there (wait_for_file_clock), so that the results a run makes of
    // them are recorded and a later -k keeps them.
    ToolRun batch(const std::vector<std::string>& args) const;
    // The same at once, without that wait.
    ToolRun batch_at_once(const std::vector<std::string>& args) const;
    // The same under tavlok_limited_exec's `limits` ("--time-limit", "10", ...), for a run that
    // must not wait or must stay within a memory limit: one that waits is killed when its time
    // is up, and the test fails instead of hanging.
    ToolRun limited_batch(const std::vector<std::string>& limits,
                          const std::vector<std::string>& args) const;

    // Waits until the stamps that a batch started now would take of the files in the test's
    // folder and below are all settled (stamp_settled): until the file clock is past the step
    // of each file's last change, a few milliseconds after a write here, two seconds at most
    // after one on a file system of whole seconds. A time set more than a few seconds ahead of
    // the clock (a test's own) is left out, since the clock will not pass it soon. A failure
    // when that takes more than 10 s.
    void wait_for_file_clock() const;

    // What tavlok writes for the pair (names relative to the test's folder): its output file's
    // bytes, empty when it writes none. A name that begins with "-" is given as "./NAME", since
    // tavlok would take it for a label.
    Bytes tavlok_result(const std::string& input, const std::string& logo) const;

    // The names of tavlok-batch's temporaries in `folder` (a path relative to the test's folder).
    std::vector<std::string> temporaries(const std::string& folder) const;
};

// The program the tests start: the build's target named in the environment variable
// TAVLOK_BATCH_PROGRAM (tavlok-batch-named, which takes the named temporaries everywhere), or
// tavlok-batch.
std::string batch_program();

// The logos' pixel bytes: dark and bright alike, so that both the unchanged and the pushed bytes
// of a blend show.
unsigned char logo_byte(int x, int y, int k);

// An 8-bit file tavlok takes as paletted (4 x 2 pixels, 256 colours, no filler): never marked,
// always one line.
Bytes paletted();

// The lines of a program's standard output, each without its line end.
std::vector<std::string> text_lines(const std::string& text);

// The report's last line, the summary ("" when the text does not end in one).
std::string summary_line(const std::string& out);

// The inputs a summary counts: marked, not marked, failed, skipped and not started together; -1
// when `summary` is not one.
long summary_total(const std::string& summary);

// tavlok-check's verdict on what `name` holds as `role`, as tavlok-batch's refusal of a logo says
// it: "NAME: VERDICT: REASON; fix: FIX", with newlines in it shown as "\n". The name is judged as
// given (from this process's folder), so it should be a whole path.
std::string expected_verdict_line(const std::string& name, CheckRole role);

// The line tavlok-batch writes for a photo not marked: "NAME: VERDICT: CAUSE", the cause in a few
// words as tavlok-check's describe_cause gives it; *cause_key (when not null) gets its group.
std::string expected_report_line(const std::string& name, std::string* cause_key = nullptr);

// Whether tavlok-check calls what the file holds "overlaid" as a main image.
bool judged_overlaid(const std::string& path);

// Both byte strings equal; otherwise a failure naming `what` and the first differing offset.
void expect_same_bytes(const Bytes& got, const Bytes& want, const std::string& what);

#endif
