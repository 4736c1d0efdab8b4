// The batch recipes of docs/batch.md, read from the guide itself and run as a user would paste
// them: from a folder holding photos/ and logo.bmp, with tavlok found on the PATH. The photos'
// names hold spaces, |, &, \, ', a leading - and newlines, and two faulty files lie among the good
// ones. Every fault line must come once, as "NAME:LINE" with the file's exact name; every result
// must be the file that a single run of tavlok writes, and the photos must stay as they were.
// Before the run, tavlok-check names each faulty file once ("NAME: VERDICT: reason"). Lines of
// any other form (notes of parallel or rsync, the checker's fix lines) are allowed.
#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bmp_fixture.h"
#include "check/shown_text.h"
#include "launch.h"
#include "recipe_folder.h"

namespace fs = std::filesystem;

namespace {

// The lines of `text` that begin with "Chyba:", each without its newline.
std::vector<std::string> fault_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 6, "Chyba:") == 0) lines.push_back(line);
    }
    return lines;
}

const Case kCases[] = {
    {"loop", "/bin/sh", ""},
    {"loop", "/bin/bash", ""},
    {"xargs", "/bin/sh", ""},
    {"xargs", "/bin/bash", ""},
    {"parallel", "/bin/sh", "parallel"},
    {"parallel", "/bin/bash", "parallel"},
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string name = std::string(info.param.recipe) + "_" +
                       fs::path(info.param.shell).filename().string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

class BatchRecipe : public RecipeFolder, public ::testing::WithParamInterface<Case> {};

TEST_P(BatchRecipe, FaultsOnceWithTheirNamesResultsAsSingleRuns) {
    const Case& c = GetParam();
    Recipe recipe;
    find_recipe(c.recipe, c, &recipe);
    if (HasFatalFailure() || IsSkipped()) return;
    std::error_code ec;

    // The photos, and what a single run of tavlok prints and writes for each.
    const Bytes logo = make_bmp24(8, 100, 0, logo_byte);
    ASSERT_TRUE(write_file(folder_ + "/logo.bmp", logo));
    std::vector<Bytes> photos;
    std::vector<std::vector<std::string>> expected_faults;
    for (const Photo& photo : kPhotos) {
        const std::string name = photo.name;
        photos.push_back(make_photo(photo.kind, static_cast<int>(photos.size())));
        ASSERT_TRUE(write_file(folder_ + "/photos/" + name, photos.back()));
        ToolRun single{-1, "", ""};
        ASSERT_EQ(run_built("tavlok",
                            {"-fi1c", "photos/" + name, "-fi2c", "logo.bmp", "-foc",
                             "single/" + name, "-typl", "0"},
                            folder_, &single),
                  0);
        expected_faults.push_back(fault_lines(single.out));
        ASSERT_EQ(expected_faults.back().empty(), photo.kind == Kind::good) << name;
    }

    // In the loop, each grep that starts is counted: one for every file done well would cost
    // more than tavlok's own run on a small photo.
    const std::string grep_starts = folder_ + "/grep-starts";
    if (std::string(c.recipe) == "loop") {
        std::string grep = shell_output("command -v grep", folder_);
        while (!grep.empty() && grep.back() == '\n') grep.pop_back();
        ASSERT_FALSE(grep.empty()) << "no grep on the PATH";
        const std::string script = "#!/bin/sh\necho >>'" + grep_starts + "'\nexec '" + grep +
                                   "' \"$@\"\n";
        ASSERT_TRUE(write_file(folder_ + "/tools/grep", Bytes(script.begin(), script.end())));
        fs::permissions(folder_ + "/tools/grep", fs::perms::owner_all);
    }

    ToolRun run{-1, "", ""};
    ASSERT_EQ(run_host(c.shell, {"-c", recipe.code}, folder_, &run), 0);
    SCOPED_TRACE("the recipe printed:\n" + run.out + "\nand on standard error:\n" + run.err);
    if (std::string(c.recipe) == "loop") {
        Bytes starts;
        read_if_there(grep_starts, &starts);
        long faulty = 0;
        for (const Photo& photo : kPhotos) faulty += photo.kind == Kind::good ? 0 : 1;
        EXPECT_LE(static_cast<long>(starts.size()), faulty)
            << "the loop starts a grep for a file done well";
    }

    std::size_t index = 0;
    for (const Photo& photo : kPhotos) {
        const std::string name = photo.name;
        const std::vector<std::string>& faults = expected_faults[index];
        SCOPED_TRACE("photos/" + name);
        EXPECT_EQ(count_at_line_starts(run.out, "photos/" + name + ":Chyba:"),
                  static_cast<long>(faults.size()));
        // tavlok-check names each faulty file once (as its report lines show names), before
        // tavlok's lines for it, and no good one.
        const std::string checked = shown("photos/" + name);
        const std::string verdict = checked + ": " + expected_verdict(photo.kind) + ": ";
        EXPECT_EQ(count_at_line_starts(run.out, checked + ": "),
                  photo.kind == Kind::good ? 0 : 1);
        if (photo.kind != Kind::good) {
            EXPECT_EQ(count_at_line_starts(run.out, verdict), 1);
            EXPECT_LT(run.out.find(verdict), run.out.find("photos/" + name + ":Chyba:"));
        }
        std::map<std::string, long> wanted;
        for (const std::string& line : faults) ++wanted[line];
        for (const auto& [line, times] : wanted) {
            EXPECT_EQ(count_at_line_starts(run.out, "photos/" + name + ":" + line + "\n"), times)
                << line;
        }

        Bytes single_result, batch_result, photo_now;
        const bool single_wrote = read_if_there(folder_ + "/single/" + name, &single_result);
        EXPECT_EQ(read_if_there(folder_ + "/marked/" + name, &batch_result), single_wrote);
        EXPECT_EQ(first_difference(batch_result, single_result), -1);
        EXPECT_TRUE(read_file(folder_ + "/photos/" + name, &photo_now));
        EXPECT_EQ(first_difference(photo_now, photos[index]), -1) << "the photo changed";
        ++index;
    }
    EXPECT_EQ(count_at_line_starts(run.out, "Chyba:"), 0) << "a fault line without its file's name";

    // Nothing else in marked/ or photos/, and no copy left on the other machines.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_ + "/marked", ec)) {
        EXPECT_TRUE(fs::exists(folder_ + "/single/" + entry.path().filename().string()))
            << entry.path().filename();
    }
    long in_photos = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_ + "/photos", ec)) {
        (void)entry;
        ++in_photos;
    }
    EXPECT_EQ(in_photos, static_cast<long>(std::size(kPhotos)));
    for (const fs::directory_entry& entry :
         fs::recursive_directory_iterator(folder_ + "/home/remotes", ec)) {
        EXPECT_FALSE(entry.is_regular_file()) << entry.path() << " was left on a remote machine";
    }
    Bytes logo_now;
    EXPECT_TRUE(read_file(folder_ + "/logo.bmp", &logo_now));
    EXPECT_EQ(first_difference(logo_now, logo), -1) << "the logo changed";
}

INSTANTIATE_TEST_SUITE_P(Guide, BatchRecipe, ::testing::ValuesIn(kCases), case_name);

// The page's text with the escapes its examples use turned back into the characters they stand for.
std::string manual_text(const std::string& page_path) {
    std::ifstream page(page_path);
    std::ostringstream whole;
    whole << page.rdbuf();
    std::string text = whole.str();
    const std::pair<std::string, std::string> escapes[] = {
        {"\\-", "-"}, {"\\(aq", "'"}, {"\\(ha", "^"}, {"\\e", "\\"}};
    std::string plain;
    for (std::size_t at = 0; at < text.size();) {
        bool replaced = false;
        for (const auto& [escape, character] : escapes) {
            if (text.compare(at, escape.size(), escape) == 0) {
                plain += character;
                at += escape.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) plain += text[at++];
    }
    return plain;
}

// The manual's examples of batch use are the batch guide's recipes, letter for letter.
TEST(BatchRecipes, TheManualShowsTheGuidesLoopAndXargsRecipes) {
    const std::map<std::string, Recipe> recipes = read_recipes(TAVLOK_BATCH_GUIDE);
    const std::string manual = manual_text(TAVLOK_MANUAL);
    for (const char* name : {"loop", "xargs"}) {
        const auto found = recipes.find(name);
        ASSERT_NE(found, recipes.end()) << name;
        EXPECT_NE(manual.find(found->second.code), std::string::npos)
            << "docs/tavlok.1 does not show the batch guide's " << name << " recipe:\n"
            << found->second.code;
    }
}

// The recipes around tavlok-batch ---------------------------------------------------------------
// The batch guide's recipes that run tavlok-batch: on this machine, and through GNU parallel on
// host1 and host2, folders of this machine behind fake_ssh.sh, which gives each of them a session
// of its own that ends when its ssh ends, as another machine's would. Besides the awkward names above,
// plain photos enough for five of parallel's jobs of ten (twelve when interrupted), more than the
// two machines' four slots, and for parallel also a tree of every format. For every photo that
// tavlok overlays the result must be the file a single run writes (through parallel, which
// converts: the file one local run of tavlok-batch --convert writes, at the same path); every
// other photo gets one line, "NAME: VERDICT: reason; fix: ...", and the summaries add up.
// Then each recipe is interrupted with SIGTERM at several points: what is left, on this machine
// and on the others, must be what the guide says, and its recipe that finishes the set must do
// so.

const int kPlainPhotos = 110;

struct BatchCase {
    Case run;
    const char* finish;  // the guide's recipe that finishes an interrupted run
    const char* driver;  // a word of the command line of the process that SIGTERM goes to
    Photos photos;       // the recipes through parallel take every format, and trees
};

const BatchCase kBatchCases[] = {
    {{"tavlok-batch", "/bin/sh", ""}, "tavlok-batch, finish", "tavlok-batch", Photos::bmp},
    {{"tavlok-batch", "/bin/bash", ""}, "tavlok-batch, finish", "tavlok-batch", Photos::bmp},
    // parallel with --workdir: the one that runs the batch.
    {{"several machines", "/bin/sh", "parallel rsync"}, "several machines, finish", "--workdir",
     Photos::converted},
    {{"several machines", "/bin/bash", "parallel rsync"}, "several machines, finish",
     "--workdir", Photos::converted},
    {{"several machines", "/bin/sh", "parallel rsync"}, "several machines, finish", "--workdir",
     Photos::tree},
};

std::string batch_case_name(const ::testing::TestParamInfo<BatchCase>& info) {
    return case_name(::testing::TestParamInfo<Case>(info.param.run, info.index)) +
           (info.param.photos == Photos::tree ? "_tree" : "");
}


class BatchProgramRun : public BatchProgramRecipe,
                        public ::testing::WithParamInterface<BatchCase> {};

TEST_P(BatchProgramRun, EachFaultOnceResultsAsSingleRunsSummariesAddUp) {
    const BatchCase& c = GetParam();
    Recipe recipe;
    find_recipe(c.run.recipe, c.run, &recipe);
    if (HasFatalFailure() || IsSkipped()) return;
    make_photos(40, 24, c.photos);
    if (HasFatalFailure() || IsSkipped()) return;

    ToolRun run{-1, "", ""};
    ASSERT_EQ(run_host(c.run.shell, {"-c", recipe.code}, folder_, &run), 0);
    SCOPED_TRACE("the recipe printed:\n" + run.out + "\nand on standard error:\n" + run.err);
    // tavlok-batch: 1, since two photos are not marked; parallel: the number of jobs with one.
    EXPECT_GE(run.exit_status, 1);
    EXPECT_LE(run.exit_status, 2);

    check_report_and_inputs(run.out);
    EXPECT_EQ(check_results_whole(), good_);
    const Summaries sums = add_up_summaries(run.out);
    EXPECT_GE(sums.lines, std::string(c.run.recipe) == "tavlok-batch" ? 1 : 5);
    EXPECT_EQ(sums.marked, good_);
    EXPECT_EQ(sums.not_marked, not_marked_);
    EXPECT_EQ(sums.failed, 0);
    EXPECT_EQ(sums.skipped, 0);
    EXPECT_EQ(sums.interrupted, 0);
    EXPECT_EQ(files_below(path("home/remotes")), std::vector<std::string>{})
        << "files were left on the other machines";
}

INSTANTIATE_TEST_SUITE_P(Guide, BatchProgramRun, ::testing::ValuesIn(kBatchCases),
                         batch_case_name);

// When SIGTERM goes to the driver.
enum class KillPoint {
    first_result,       // as soon as the first result is in marked/ here
    first_work_folder,  // as soon as a job's work folder is on another machine
};

struct InterruptCase {
    BatchCase batch;
    KillPoint when;
    int width;  // of the plain photos: large enough on this machine for the kill to land mid-run
};

const InterruptCase kInterruptCases[] = {
    {kBatchCases[0], KillPoint::first_result, 16000},
    {kBatchCases[2], KillPoint::first_result, 24},
    {kBatchCases[3], KillPoint::first_work_folder, 24},
    // The finishing recipe knows a converted photo's result by its name with .bmp.
    {kBatchCases[4], KillPoint::first_result, 24},
};

std::string interrupt_case_name(const ::testing::TestParamInfo<InterruptCase>& info) {
    return case_name(::testing::TestParamInfo<Case>(info.param.batch.run, info.index)) +
           (info.param.batch.photos == Photos::tree ? "_tree" : "") +
           (info.param.when == KillPoint::first_result ? "_after_the_first_result"
                                                       : "_while_copying_out");
}

// The several-machines recipes run the batch through GNU parallel.
bool through_parallel(const InterruptCase& c) {
    return std::string(c.batch.run.recipe) == "several machines";
}

class BatchInterrupted : public BatchProgramRecipe,
                         public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(BatchInterrupted, LeavesWholeResultsOnlyAndTheFinishingRecipeCompletesTheSet) {
    const InterruptCase& c = GetParam();
    Recipe recipe, finish;
    find_recipe(c.batch.run.recipe, c.batch.run, &recipe);
    if (HasFatalFailure() || IsSkipped()) return;
    find_recipe(c.batch.finish, c.batch.run, &finish);
    if (HasFatalFailure()) return;
    // tavlok-batch has the kernel copy most of each photo, so an emulator hardly slows it, while
    // this test, emulated too, watches for the moment of the interrupt far more slowly: the batch
    // ends first. The batch's own kill tests run there; the recipe's run on this machine's build.
    if (runs_emulated() && !through_parallel(c)) {
        GTEST_SKIP() << "under an emulator the batch ends before this test can interrupt it";
    }
    make_photos(kPlainPhotos, c.width, c.batch.photos);
    if (HasFatalFailure() || IsSkipped()) return;

    const pid_t shell = start_shell(c.batch.run.shell, recipe.code, folder_);
    ASSERT_GT(shell, 0);
    pid_t driver = -1;
    const bool found_driver = wait_until(
        [&] { return (driver = child_with_word(shell, c.batch.driver)) > 0; }, 30);
    const bool reached = found_driver && wait_until(
        [&] {
            if (c.when == KillPoint::first_result) return has_a_result(folder_);
            std::error_code ec;
            for (const char* host : {"host1", "host2"}) {
                const std::string work = path("home/remotes/") + host + "/.parallel/tmp";
                for (const fs::directory_entry& entry : fs::directory_iterator(work, ec)) {
                    if (entry.path().filename() != "keep") return true;
                }
            }
            return false;
        }, 60);
    if (found_driver) ::kill(driver, SIGTERM);
    const int shell_status = wait_for_exit(shell);
    // The other machines' processes end once they see their ssh gone.
    EXPECT_TRUE(wait_until([&] { return processes_in(folder_) == 0; }, 30))
        << "processes still work in the test's folder";
    const std::string report = read_text(path("report.txt"));
    SCOPED_TRACE("the recipe printed:\n" + report + "\nand on standard error:\n" +
                 read_text(path("errors.txt")));
    ASSERT_TRUE(found_driver) << "no " << c.batch.driver << " was started";
    ASSERT_TRUE(reached) << "the recipe never reached the point of the interrupt";

    // Here, whole results only, and fewer than all of them.
    const bool parallel_ran = through_parallel(c);
    const long before = check_results_whole(parallel_ran);
    // On a loaded machine the batch may finish every photo before this test sees the moment:
    // then there was nothing to interrupt, and nothing to show.
    if (before == good_) GTEST_SKIP() << "the batch had ended before the interrupt";
    EXPECT_LT(before, good_);
    if (!parallel_ran) {
        EXPECT_EQ(shell_status, 128 + SIGTERM);
        const Summaries sums = add_up_summaries(report);
        EXPECT_EQ(sums.lines, 1);
        EXPECT_EQ(sums.interrupted, 1);
        EXPECT_EQ(sums.marked, before);
    }
    check_left_on_other_machines();
    if (HasFatalFailure()) return;

    // The finishing recipe completes the set and leaves nothing on the other machines.
    ToolRun run{-1, "", ""};
    ASSERT_EQ(run_host(c.batch.run.shell, {"-c", finish.code}, folder_, &run), 0);
    SCOPED_TRACE("the finishing recipe printed:\n" + run.out + "\nand on standard error:\n" +
                 run.err);
    EXPECT_GE(run.exit_status, 1);
    EXPECT_LE(run.exit_status, 2);
    check_report_and_inputs(run.out);
    EXPECT_EQ(check_results_whole(), good_);
    const Summaries sums = add_up_summaries(run.out);
    EXPECT_EQ(sums.marked, good_ - before);
    EXPECT_EQ(sums.not_marked, not_marked_);
    EXPECT_EQ(sums.failed, 0);
    EXPECT_EQ(sums.skipped, parallel_ran ? 0 : before);
    EXPECT_EQ(files_below(path("home/remotes")), std::vector<std::string>{})
        << "files were left on the other machines";
}

INSTANTIATE_TEST_SUITE_P(Guide, BatchInterrupted, ::testing::ValuesIn(kInterruptCases),
                         interrupt_case_name);

}  // namespace
