// The batch recipes of README.md, read from the README itself and run as a user would paste
// them: from a folder holding photos/ and logo.bmp, with tavlok found on the PATH. The photos'
// names hold spaces, |, &, \, ', a leading - and newlines, and two faulty files lie among the good
// ones. Every fault line must come once, as "NAME:LINE" with the file's exact name; every result
// must be the file that a single run of tavlok writes, and the photos must stay as they were.
// Before the run, tavlok-check names each faulty file once ("NAME: VERDICT: reason"). Lines of
// any other form (notes of parallel or rsync, the checker's fix lines) are allowed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "bmp_fixture.h"
#include "check/shown_text.h"
#include "folder_test.h"
#include "launch.h"

namespace fs = std::filesystem;

namespace {

struct Recipe {
    std::string language;  // the fence's info string
    std::string code;
};

// The fenced blocks that follow a line "<!-- batch recipe: NAME -->", by NAME.
std::map<std::string, Recipe> read_recipes(const std::string& readme_path) {
    std::map<std::string, Recipe> recipes;
    std::ifstream readme(readme_path);
    const std::string marker = "<!-- batch recipe: ";
    std::string line;
    while (std::getline(readme, line)) {
        if (line.compare(0, marker.size(), marker) != 0) continue;
        const std::size_t end = line.find(" -->", marker.size());
        const std::string name = line.substr(marker.size(), end - marker.size());
        std::string fence;
        if (!std::getline(readme, fence) || fence.compare(0, 3, "```") != 0) continue;
        Recipe recipe{fence.substr(3), ""};
        while (std::getline(readme, line) && line != "```") recipe.code += line + "\n";
        recipes[name] = recipe;
    }
    return recipes;
}

enum class Kind { good, cut_short, paletted };

struct Photo {
    const char* name;
    Kind kind;
};

const Photo kPhotos[] = {
    {"plain.bmp", Kind::good},
    {"two words.bmp", Kind::good},
    {"a|b.bmp", Kind::good},
    {"c&d.bmp", Kind::good},
    {"back\\slash.bmp", Kind::good},
    {"it's.bmp", Kind::good},
    {"-x.bmp", Kind::good},
    {"new\nline.bmp", Kind::good},
    // One fault line: the file is shorter than its header says.
    {"-cut short |&\\'\n.bmp", Kind::cut_short},
    // One fault line for each of the 100 rows of the overlap, more than a pipe takes in one
    // piece, so that lines of runs in parallel could mix.
    {"-8 bit & 'paletted' |\\\n.bmp", Kind::paletted},
};

// Good photos are 24-bit, 120 rows high and of different widths, so that each result differs.
Bytes make_photo(Kind kind, int index) {
    if (kind == Kind::paletted) return make_file(1078 + 12 * 100, 12, 100, 1078 + 12 * 100);
    const int width = 20 + index;
    Bytes photo = make_bmp24(width, 120, (4 - 3 * width % 4) % 4, pattern_byte);
    if (kind == Kind::cut_short) photo.resize(photo.size() - 7);
    return photo;
}

// What tavlok-check says of a photo that is not overlaid.
const char* expected_verdict(Kind kind) {
    return kind == Kind::paletted ? "not overlaid" : "refused";
}

unsigned char logo_byte(int x, int y, int k) {
    return static_cast<unsigned char>((x + y) * 29 + k * 83);
}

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

// How often `start` stands at the beginning of a line of `text`.
long count_at_line_starts(const std::string& text, const std::string& start) {
    long count = 0;
    for (std::size_t at = text.find(start); at != std::string::npos;
         at = text.find(start, at + 1)) {
        if (at == 0 || text[at - 1] == '\n') ++count;
    }
    return count;
}

bool read_if_there(const std::string& path, Bytes* bytes) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && read_file(path, bytes);
}

// Runs `command` with /bin/sh in `folder`; returns its standard output.
std::string shell_output(const std::string& command, const std::string& folder) {
    ToolRun run{-1, "", ""};
    if (run_host("/bin/sh", {"-c", command}, folder, &run) != 0) return "";
    return run.out;
}

struct Case {
    const char* recipe;  // the name in the README's marker
    const char* shell;   // the shell the recipe is pasted into
    const char* needs;   // programs the recipe needs besides tavlok and the shell's basics
};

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

// A folder for a recipe to run in, with photos/, single/ and the other machines' homes, and the
// tools under test first on the PATH.
class RecipeFolder : public FolderTest {
protected:
    RecipeFolder() : FolderTest("tavlok-batch-") {}

    void SetUp() override {
        FolderTest::SetUp();
        if (HasFatalFailure()) return;
        for (const char* folder : {"home", "home/remotes", "photos", "single", "tools"}) {
            fs::create_directory(folder_ + "/" + folder);
        }
        // Photos of different sizes take different times to load, and a job in parallel ends
        // while others are still loading; with files this small, the recipes see that only
        // through a tavlok that waits 0 to 0.4 s, by the job's number, before it starts.
        const std::string slow_tavlok = folder_ + "/tools/tavlok";
        const std::string script = "#!/bin/sh\nsleep 0.$(( ${PARALLEL_SEQ:-0} % 5 ))\nexec '" +
                                   launcher_folder() + "/tavlok' \"$@\"\n";
        ASSERT_TRUE(write_file(slow_tavlok, Bytes(script.begin(), script.end())));
        fs::permissions(slow_tavlok, fs::perms::owner_all);
        // The tools under test come first on the PATH; HOME is the case's own, for what
        // parallel keeps there.
        std::string search_path = folder_ + "/tools:" + launcher_folder();
        const char* old_path = std::getenv("PATH");
        search_path += std::string(":") + (old_path != nullptr ? old_path : "/usr/bin:/bin");
        ASSERT_EQ(::setenv("PATH", search_path.c_str(), 1), 0);
        ASSERT_EQ(::setenv("HOME", (folder_ + "/home").c_str(), 1), 0);
        ASSERT_EQ(::setenv("PARALLEL_SSH", TAVLOK_FAKE_SSH, 1), 0);
    }

    // The README's recipe `name`, once the case's shell and the programs it needs are there:
    // a fatal failure when the README has no such recipe, a skip when a program is missing.
    void find_recipe(const std::string& name, const Case& c, Recipe* recipe) {
        const std::map<std::string, Recipe> recipes = read_recipes(TAVLOK_README);
        const auto found = recipes.find(name);
        ASSERT_NE(found, recipes.end()) << "README.md has no batch recipe \"" << name << "\"";
        *recipe = found->second;
        ASSERT_EQ(recipe->language, "sh") << "the recipes are for any POSIX shell";
        std::error_code ec;
        ASSERT_TRUE(fs::exists(c.shell, ec)) << c.shell;
        std::istringstream needs(c.needs);
        for (std::string program; needs >> program;) {
            if (shell_output("command -v " + program, folder_).empty()) {
                GTEST_SKIP() << program << " is not installed";
            }
        }
    }
};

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

INSTANTIATE_TEST_SUITE_P(Readme, BatchRecipe, ::testing::ValuesIn(kCases), case_name);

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

// The manual's examples of batch use are the README's recipes, letter for letter.
TEST(BatchRecipes, TheManualShowsTheReadmesLoopAndXargsRecipes) {
    const std::map<std::string, Recipe> recipes = read_recipes(TAVLOK_README);
    const std::string manual = manual_text(TAVLOK_MANUAL);
    for (const char* name : {"loop", "xargs"}) {
        const auto found = recipes.find(name);
        ASSERT_NE(found, recipes.end()) << name;
        EXPECT_NE(manual.find(found->second.code), std::string::npos)
            << "docs/tavlok.1 does not show the README's " << name << " recipe:\n"
            << found->second.code;
    }
}

// The recipes around tavlok-batch ---------------------------------------------------------------
// The README's recipes that run tavlok-batch: on this machine, and through GNU parallel on host1
// and host2, folders of this machine behind fake_ssh.sh, which gives each of them a session of its
// own that ends when its ssh ends, as another machine's would. Besides the awkward names above,
// plain photos enough for five of parallel's jobs of ten (twelve when interrupted), more than the
// two machines' four slots. For every photo that tavlok overlays the result must be the file a single run writes;
// every other photo gets one line, "NAME: VERDICT: reason; fix: ...", and the summaries add up.
// Then each recipe is interrupted with SIGTERM at several points: what is left, on this machine
// and on the others, must be what the README says, and its recipe that finishes the set must do
// so.

const int kPlainPhotos = 110;

struct BatchCase {
    Case run;
    const char* finish;  // the README's recipe that finishes an interrupted run
    const char* driver;  // a word of the command line of the process that SIGTERM goes to
};

const BatchCase kBatchCases[] = {
    {{"tavlok-batch", "/bin/sh", ""}, "tavlok-batch, finish", "tavlok-batch"},
    {{"tavlok-batch", "/bin/bash", ""}, "tavlok-batch, finish", "tavlok-batch"},
    // parallel with --workdir: the one that runs the batch.
    {{"several machines", "/bin/sh", "parallel rsync"}, "several machines, finish", "--workdir"},
    {{"several machines", "/bin/bash", "parallel rsync"}, "several machines, finish", "--workdir"},
};

std::string batch_case_name(const ::testing::TestParamInfo<BatchCase>& info) {
    return case_name(::testing::TestParamInfo<Case>(info.param.run, info.index));
}

// The sums of the summary lines ("tavlok-batch: M marked, N not marked, F failed, S skipped; ...")
// in `report`, one per run of tavlok-batch, and how many of them say the run was interrupted by
// SIGTERM.
struct Summaries {
    long lines, marked, not_marked, failed, skipped, interrupted;
};

Summaries add_up_summaries(const std::string& report) {
    Summaries sums{0, 0, 0, 0, 0, 0};
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        long m = 0, n = 0, f = 0, k = 0;
        if (std::sscanf(line.c_str(),
                        "tavlok-batch: %ld marked, %ld not marked, %ld failed, %ld skipped;", &m,
                        &n, &f, &k) != 4) {
            continue;
        }
        sums.lines += 1;
        sums.marked += m;
        sums.not_marked += n;
        sums.failed += f;
        sums.skipped += k;
        if (line.find("; interrupted by SIGTERM") != std::string::npos) sums.interrupted += 1;
    }
    return sums;
}

// Starts `shell -c code` in `folder`, standard input from the null device, standard output and
// standard error into the files report.txt and errors.txt there. Returns its process id, or -1.
pid_t start_shell(const std::string& shell, const std::string& code, const std::string& folder) {
    const std::string out = folder + "/report.txt", err = folder + "/errors.txt";
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Only calls that are safe after fork from here on.
    const int in_fd = ::open("/dev/null", O_RDONLY);
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::chdir(folder.c_str()) != 0 ||
        ::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) {
        ::_exit(127);
    }
    ::execl(shell.c_str(), shell.c_str(), "-c", code.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
}

// Waits for the process `pid`: its exit status, or 128 + the signal that ended it.
int wait_for_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Polls `condition` every 2 ms for at most `seconds`; returns whether it came true.
template <typename Condition>
bool wait_until(Condition condition, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string read_text(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The processes of this machine, by id.
std::vector<pid_t> all_processes() {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos) {
            pids.push_back(static_cast<pid_t>(std::atol(name.c_str())));
        }
    }
    return pids;
}

// A child of `parent` that has `word` among the words of its command line, or -1.
pid_t child_with_word(pid_t parent, const std::string& word) {
    for (pid_t pid : all_processes()) {
        const std::string proc = "/proc/" + std::to_string(pid);
        const std::string stat = read_text(proc + "/stat");
        const std::size_t after_name = stat.rfind(')');
        long ppid = -1;
        if (after_name == std::string::npos ||
            std::sscanf(stat.c_str() + after_name + 1, " %*c %ld", &ppid) != 1 || ppid != parent) {
            continue;
        }
        std::istringstream words(read_text(proc + "/cmdline"));
        for (std::string one; std::getline(words, one, '\0');) {
            if (one == word || fs::path(one).filename() == word) return pid;
        }
    }
    return -1;
}

// How many processes work in `folder` or below it: the recipe's, and the other machines'.
long processes_in(const std::string& folder) {
    long count = 0;
    for (pid_t pid : all_processes()) {
        std::error_code ec;
        const std::string cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
        if (!ec && cwd.compare(0, folder.size(), folder) == 0) ++count;
    }
    return count;
}

// The regular files below `folder`, by their paths relative to it; a file that goes away while
// they are listed (a temporary renamed) may or may not be among them.
std::vector<std::string> files_below(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, ec)) {
        std::error_code type_ec;
        if (!entry.is_symlink(type_ec) && entry.is_regular_file(type_ec)) {
            files.push_back(entry.path().string().substr(folder.size() + 1));
        }
    }
    return files;
}

// Whether marked/ in `folder` holds a file under a result's name (not hidden, as temporaries are).
bool has_a_result(const std::string& folder) {
    for (const std::string& file : files_below(folder + "/marked")) {
        if (file[0] != '.') return true;
    }
    return false;
}

class BatchProgramRecipe : public RecipeFolder {
protected:
    // The logo, the photos (the awkward names and `plain` more of `width` x 64 pixels, each with
    // bytes of its own), and in single/ what a single run of tavlok writes for each.
    void make_photos(int plain, int width) {
        logo_ = make_bmp24(8, 100, 0, logo_byte);
        put("logo.bmp", logo_);
        for (const Photo& photo : kPhotos) {
            names_.push_back(photo.name);
            kinds_.push_back(photo.kind);
            photos_.push_back(make_photo(photo.kind, static_cast<int>(photos_.size())));
        }
        for (int i = 0; i < plain; ++i) {
            names_.push_back("plain " + std::to_string(i) + ".bmp");
            kinds_.push_back(Kind::good);
            photos_.push_back(make_bmp24(width, 64, (4 - 3 * width % 4) % 4, pattern_byte));
            photos_.back()[60] = static_cast<unsigned char>(i);
            photos_.back()[61] = static_cast<unsigned char>(i >> 8);
        }
        for (std::size_t i = 0; i < names_.size(); ++i) {
            put("photos/" + names_[i], photos_[i]);
            ToolRun single{-1, "", ""};
            ASSERT_EQ(run_built("tavlok",
                                {"-fi1c", "photos/" + names_[i], "-fi2c", "logo.bmp", "-foc",
                                 "single/" + names_[i], "-typl", "0"},
                                folder_, &single),
                      0);
            if (kinds_[i] == Kind::good) good_ += 1;
        }
    }

    // Every file in marked/ is the whole result of a photo that tavlok overlays, and nothing else
    // is there but, with `copies_cut_short`, the hidden temporaries of rsync's copies stopped
    // halfway, ".NAME.XXXXXX"; returns how many results there are.
    long check_results_whole(bool copies_cut_short = false) {
        long whole = 0;
        for (const std::string& file : files_below(path("marked"))) {
            const std::size_t dot = file.rfind('.');
            if (copies_cut_short && file[0] == '.' && dot == file.size() - 7 &&
                fs::exists(path("single/" + file.substr(1, dot - 1)))) {
                continue;
            }
            Bytes result, single;
            EXPECT_TRUE(read_if_there(path("single/" + file), &single))
                << "marked/" << file << " is no photo's result";
            EXPECT_TRUE(read_file(path("marked/" + file), &result));
            EXPECT_EQ(first_difference(result, single), -1) << "marked/" << file;
            whole += 1;
        }
        return whole;
    }

    // The photos that tavlok does not overlay are each named once in `report` with their
    // verdict and a fix, the others not at all; the photos and the logo are as they were.
    void check_report_and_inputs(const std::string& report) {
        for (std::size_t i = 0; i < names_.size(); ++i) {
            SCOPED_TRACE("photos/" + names_[i]);
            // Names as report lines show them (a newline as \\n), one line a photo.
            const std::string line_start = shown("photos/" + names_[i]) + ": ";
            if (kinds_[i] == Kind::good) {
                EXPECT_EQ(count_at_line_starts(report, line_start), 0);
            } else {
                EXPECT_EQ(count_at_line_starts(report, line_start), 1);
                const std::string verdict = line_start + expected_verdict(kinds_[i]) + ": ";
                EXPECT_EQ(count_at_line_starts(report, verdict), 1);
                const std::size_t at = report.find(verdict);
                EXPECT_NE(report.find("; fix: ", at), std::string::npos);
            }
            EXPECT_EQ(first_difference(get("photos/" + names_[i]), photos_[i]), -1)
                << "the photo changed";
        }
        EXPECT_EQ(first_difference(get("logo.bmp"), logo_), -1) << "the logo changed";
    }

    // After an interrupt, what the other machines keep is the work folders of the jobs that were
    // running, at most two a machine, each holding whole copies of the logo and of its photos and
    // whole results only.
    void check_left_on_other_machines() {
        std::map<std::string, long> folders_on;
        for (const std::string& file : files_below(path("home/remotes"))) {
            SCOPED_TRACE("on another machine: " + file);
            fs::path rest(file);
            auto part = rest.begin();
            const std::string host = (part++)->string();
            ASSERT_NE(part, rest.end());
            ASSERT_EQ((part++)->string(), ".parallel");
            ASSERT_NE(part, rest.end());
            ASSERT_EQ((part++)->string(), "tmp");
            ASSERT_NE(part, rest.end());
            const std::string work_folder = (part++)->string();
            fs::path inside;
            for (; part != rest.end(); ++part) inside /= *part;
            folders_on[host + "/" + work_folder] = 1;
            const std::string top = inside.begin()->string();
            const std::string name = inside.filename().string();
            const Bytes bytes = get("home/remotes/" + file);
            if (inside == "logo.bmp") {
                EXPECT_EQ(first_difference(bytes, logo_), -1);
            } else if (top == "photos" && inside.parent_path() == "photos") {
                EXPECT_EQ(first_difference(bytes, get("photos/" + name)), -1);
            } else if (top == "marked" && inside.parent_path() == "marked") {
                Bytes single;
                EXPECT_TRUE(read_if_there(path("single/" + name), &single));
                EXPECT_EQ(first_difference(bytes, single), -1);
            } else {
                ADD_FAILURE() << "neither the logo, nor a photo, nor a result";
            }
        }
        std::map<std::string, long> per_host;
        for (const auto& [folder, one] : folders_on) {
            per_host[folder.substr(0, folder.find('/'))] += one;
        }
        for (const auto& [host, count] : per_host) EXPECT_LE(count, 2) << host;
    }

    Bytes logo_;
    std::vector<std::string> names_;
    std::vector<Kind> kinds_;
    std::vector<Bytes> photos_;
    long good_ = 0;
};

class BatchProgramRun : public BatchProgramRecipe,
                        public ::testing::WithParamInterface<BatchCase> {};

TEST_P(BatchProgramRun, EachFaultOnceResultsAsSingleRunsSummariesAddUp) {
    const BatchCase& c = GetParam();
    Recipe recipe;
    find_recipe(c.run.recipe, c.run, &recipe);
    if (HasFatalFailure() || IsSkipped()) return;
    make_photos(40, 24);
    if (HasFatalFailure()) return;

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
    EXPECT_EQ(sums.not_marked, 2);
    EXPECT_EQ(sums.failed, 0);
    EXPECT_EQ(sums.skipped, 0);
    EXPECT_EQ(sums.interrupted, 0);
    EXPECT_EQ(files_below(path("home/remotes")), std::vector<std::string>{})
        << "files were left on the other machines";
}

INSTANTIATE_TEST_SUITE_P(Readme, BatchProgramRun, ::testing::ValuesIn(kBatchCases),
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
};

std::string interrupt_case_name(const ::testing::TestParamInfo<InterruptCase>& info) {
    return case_name(::testing::TestParamInfo<Case>(info.param.batch.run, info.index)) +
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
    make_photos(kPlainPhotos, c.width);
    if (HasFatalFailure()) return;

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
    EXPECT_EQ(sums.not_marked, 2);
    EXPECT_EQ(sums.failed, 0);
    EXPECT_EQ(sums.skipped, parallel_ran ? 0 : before);
    EXPECT_EQ(files_below(path("home/remotes")), std::vector<std::string>{})
        << "files were left on the other machines";
}

INSTANTIATE_TEST_SUITE_P(Readme, BatchInterrupted, ::testing::ValuesIn(kInterruptCases),
                         interrupt_case_name);

}  // namespace
