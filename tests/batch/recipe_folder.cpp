/*
 * Builds the folder in which the batch guide's shell recipes are tried, starts them there and
 * compares what they leave behind. SetUp must come first, since it creates the folders and the
 * environment that the recipes and the probes of installed programs rely on. make_photos then
 * writes the inputs and fills both the reference folder and the members that the check functions
 * compare against, so those checks mean nothing before it. The helpers that read /proc let a test
 * find a recipe's processes while it runs and count those still working in a folder.
 */
#include "recipe_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "check/shown_text.h"
#include "launch.h"

namespace fs = std::filesystem;

std::map<std::string, Recipe> read_recipes(const std::string& guide_path) {
    std::map<std::string, Recipe> recipes;
    std::ifstream guide(guide_path);
    const std::string marker = "<!-- batch recipe: ";
    std::string line;
    while (std::getline(guide, line)) {
        if (line.compare(0, marker.size(), marker) != 0) continue;
        // Where the line has no " -->", `end` is npos and substr clamps the count, so the name is
        // the rest of the line.
        const std::size_t end = line.find(" -->", marker.size());
        const std::string name = line.substr(marker.size(), end - marker.size());
        std::string fence;
        // The fence must be on the very next line. That line is consumed either way, so a marker
        // standing there would not be seen as one.
        if (!std::getline(guide, fence) || fence.compare(0, 3, "```") != 0) continue;
        // What follows the three backticks is the language: "```sh" gives "sh".
        Recipe recipe{fence.substr(3), ""};
        while (std::getline(guide, line) && line != "```") recipe.code += line + "\n";
        // When two recipes share a name, the later one in the guide replaces the earlier.
        recipes[name] = recipe;
    }
    return recipes;
}

Bytes make_photo(Kind kind, int index) {
    if (kind == Kind::paletted) return make_file(1078 + 12 * 100, 12, 100, 1078 + 12 * 100);
    const int width = 20 + index;
    // The padding fills each row to a multiple of four bytes: width 20 has 60 bytes and needs 0,
    // width 21 has 63 and needs 1. The outer % 4 turns a 4 into 0.
    Bytes photo = make_bmp24(width, 120, (4 - 3 * width % 4) % 4, pattern_byte);
    if (kind == Kind::cut_short) photo.resize(photo.size() - 7);
    return photo;
}

const char* expected_verdict(Kind kind) {
    return kind == Kind::paletted ? "not overlaid" : "refused";
}

// The cast keeps the sum modulo 256: x = 10, y = 0, k = 1 gives 290 + 83 = 373, stored as 117.
unsigned char logo_byte(int x, int y, int k) {
    return static_cast<unsigned char>((x + y) * 29 + k * 83);
}

long count_at_line_starts(const std::string& text, const std::string& start) {
    long count = 0;
    for (std::size_t at = text.find(start); at != std::string::npos;
         at = text.find(start, at + 1)) {
        // The test for 0 must come first, as the start of the text has no character before it to
        // look at.
        if (at == 0 || text[at - 1] == '\n') ++count;
    }
    return count;
}

bool read_if_there(const std::string& path, Bytes* bytes) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && read_file(path, bytes);
}

// Any output of a command that fails is dropped, so "" means either failure or silence. Callers
// that must tell these apart have the command echo a word at its end.
std::string shell_output(const std::string& command, const std::string& folder) {
    ToolRun run{-1, "", ""};
    if (run_host("/bin/sh", {"-c", command}, folder, &run) != 0) return "";
    return run.out;
}

void RecipeFolder::SetUp() {
    FolderTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so this one has to stop
    // by itself.
    if (HasFatalFailure()) return;
    // create_directory makes one level at a time, so "home" has to precede "home/remotes".
    for (const char* folder : {"home", "home/remotes", "photos", "reference", "single", "tools"}) {
        fs::create_directory(folder_ + "/" + folder);
    }
    // Photos of different sizes take different times to load, and a job in parallel ends
    // while others are still loading; with files this small, the recipes see that only
    // through a tavlok that waits 0 to 0.4 s, by the job's number, before it starts.
    const std::string slow_tavlok = folder_ + "/tools/tavlok";
    // Job 7 sleeps 0.2 s (7 % 5 = 2); without PARALLEL_SEQ the wait is 0.0. The real tool is named
    // with its folder, because a search of the PATH would find this script again. With exec it
    // takes over the script's process, so signals and the exit status are the tool's own.
    const std::string script = "#!/bin/sh\nsleep 0.$(( ${PARALLEL_SEQ:-0} % 5 ))\nexec '" +
                               launcher_folder() + "/tavlok' \"$@\"\n";
    ASSERT_TRUE(write_file(slow_tavlok, Bytes(script.begin(), script.end())));
    fs::permissions(slow_tavlok, fs::perms::owner_all);
    // The tools under test come first on the PATH; HOME is the case's own, for what
    // parallel keeps there.
    std::string search_path = folder_ + "/tools:" + launcher_folder();
    // The old value is copied into search_path before setenv, which may invalidate the pointer
    // that getenv returned.
    const char* old_path = std::getenv("PATH");
    search_path += std::string(":") + (old_path != nullptr ? old_path : "/usr/bin:/bin");
    ASSERT_EQ(::setenv("PATH", search_path.c_str(), 1), 0);
    ASSERT_EQ(::setenv("HOME", (folder_ + "/home").c_str(), 1), 0);
    // GNU parallel runs the program named in PARALLEL_SSH in place of ssh.
    ASSERT_EQ(::setenv("PARALLEL_SSH", TAVLOK_FAKE_SSH, 1), 0);
}

    // The batch guide's recipe `name`, once the case's shell and the programs it needs are there:
    // a fatal failure when the guide has no such recipe, a skip when a program is missing.
void RecipeFolder::find_recipe(const std::string& name, const Case& c, Recipe* recipe) {
    const std::map<std::string, Recipe> recipes = read_recipes(TAVLOK_BATCH_GUIDE);
    const auto found = recipes.find(name);
    // A failed ASSERT or a GTEST_SKIP leaves only this function, so a caller has to check for both
    // before it uses *recipe.
    ASSERT_NE(found, recipes.end()) << "docs/batch.md has no batch recipe \"" << name << "\"";
    *recipe = found->second;
    ASSERT_EQ(recipe->language, "sh") << "the recipes are for any POSIX shell";
#ifndef TAVLOK_HAS_DECODER
    // A build without an imaging library (a cross build, say) refuses --convert.
    if (recipe->code.find("--convert") != std::string::npos) {
        GTEST_SKIP() << "the recipe passes --convert, which this build of tavlok-batch lacks";
    }
#endif
    std::error_code ec;
    ASSERT_TRUE(fs::exists(c.shell, ec)) << c.shell;
    std::istringstream needs(c.needs);
    for (std::string program; needs >> program;) {
        // `command -v` prints nothing for a program it cannot find. The search uses the PATH as
        // SetUp left it.
        if (shell_output("command -v " + program, folder_).empty()) {
            GTEST_SKIP() << program << " is not installed";
        }
    }
}

Summaries add_up_summaries(const std::string& report) {
    Summaries sums{0, 0, 0, 0, 0, 0};
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        long m = 0, n = 0, f = 0, k = 0;
        // Only a line that yields all four numbers counts as a summary. "tavlok-batch: 5 marked, 1
        // not marked, 0 failed, 2 skipped;" adds 5, 1, 0 and 2, and `lines` tells how many such
        // summaries the report held.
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

pid_t start_shell(const std::string& shell, const std::string& code, const std::string& folder) {
    // Both paths are built before the fork, because allocating memory in the child is not safe
    // when the parent has other threads.
    const std::string out = folder + "/report.txt", err = folder + "/errors.txt";
    const pid_t pid = ::fork();
    // The parent returns here with the child's pid, or with -1 when fork failed; the child alone
    // goes on.
    if (pid != 0) return pid;
    // Only calls that are safe after fork from here on.
    const int in_fd = ::open("/dev/null", O_RDONLY);
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The files are opened before chdir, so a relative `folder` still names the right place. Any
    // failure ends the child with 127, and _exit keeps it from flushing the parent's copied stdio
    // buffers or running its exit handlers.
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::chdir(folder.c_str()) != 0 ||
        ::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) {
        ::_exit(127);
    }
    ::execl(shell.c_str(), shell.c_str(), "-c", code.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
}

int wait_for_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A death by signal is given as a shell gives it: SIGTERM, number 15, becomes 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads to the end of the stream without asking for a size, since files in /proc report a size of
// 0. A file that cannot be opened gives "", which covers a process that ended in the meantime.
std::string read_text(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<pid_t> all_processes() {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only entries made wholly of digits are processes. The list is a snapshot, so a pid in it
        // may be gone by the time a caller looks at it.
        if (name.find_first_not_of("0123456789") == std::string::npos) {
            pids.push_back(static_cast<pid_t>(std::atol(name.c_str())));
        }
    }
    return pids;
}

pid_t child_with_word(pid_t parent, const std::string& word) {
    for (pid_t pid : all_processes()) {
        const std::string proc = "/proc/" + std::to_string(pid);
        const std::string stat = read_text(proc + "/stat");
        // The program's name stands in parentheses and may itself hold spaces or a ')', so the
        // fields are read from after the last one: "42 (a) b) S 7" gives parent 7.
        const std::size_t after_name = stat.rfind(')');
        long ppid = -1;
        // %*c skips the state letter without counting it, so a successful read returns 1.
        if (after_name == std::string::npos ||
            std::sscanf(stat.c_str() + after_name + 1, " %*c %ld", &ppid) != 1 || ppid != parent) {
            continue;
        }
        // The arguments in cmdline are separated by NUL bytes. An argument matches whole or by its
        // last path component, so "/usr/bin/perl" is found by "perl".
        std::istringstream words(read_text(proc + "/cmdline"));
        for (std::string one; std::getline(words, one, '\0');) {
            if (one == word || fs::path(one).filename() == word) return pid;
        }
    }
    return -1;
}

long processes_in(const std::string& folder) {
    long count = 0;
    for (pid_t pid : all_processes()) {
        std::error_code ec;
        const std::string cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
        // The prefix test takes in folders below `folder`, and also a removed one, whose link
        // Linux shows with " (deleted)" after the path. A process whose link cannot be read is not
        // counted.
        if (!ec && cwd.compare(0, folder.size(), folder) == 0) ++count;
    }
    return count;
}

std::vector<std::string> files_below(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder, ec)) {
        std::error_code type_ec;
        // is_regular_file follows links, so symbolic links have to be ruled out first.
        if (!entry.is_symlink(type_ec) && entry.is_regular_file(type_ec)) {
            // The + 1 drops the slash after the folder, so `folder` must be given without one at
            // its end: "/t/marked/2023/a.bmp" below "/t/marked" becomes "2023/a.bmp".
            files.push_back(entry.path().string().substr(folder.size() + 1));
        }
    }
    return files;
}

bool has_a_result(const std::string& folder) {
    for (const std::string& file : files_below(folder + "/marked")) {
        // This is the first character of the path relative to marked, so the batch's record and
        // unfinished copies directly in that folder are not taken for results.
        if (file[0] != '.') return true;
    }
    return false;
}

std::vector<std::string> photo_lines(const std::string& report) {
    std::vector<std::string> lines;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("photos/", 0) == 0) lines.push_back(line);
    }
    // Jobs in parallel report in varying order; sorted, the lines of two runs can be compared
    // directly.
    std::sort(lines.begin(), lines.end());
    return lines;
}

void BatchProgramRecipe::make_photos(int plain, int width, Photos photos) {
    if (photos == Photos::tree &&
        shell_output("command -v convert >/dev/null && echo there", "/") != "there\n") {
        GTEST_SKIP() << "ImageMagick's convert is not installed: no JPEG and PNG photos";
    }
    logo_ = make_bmp24(8, 100, 0, logo_byte);
    put("logo.bmp", logo_);
    for (const Photo& photo : kPhotos) {
        names_.push_back(photo.name);
        kinds_.push_back(photo.kind);
        // photos_ is one shorter than the other two lists at this point, so its size is this
        // photo's index, which make_photo turns into a width of its own. The three lists must stay
        // in step, as the checks use one index for all.
        photos_.push_back(make_photo(photo.kind, static_cast<int>(photos_.size())));
    }
    for (int i = 0; i < plain; ++i) {
        names_.push_back("plain " + std::to_string(i) + ".bmp");
        kinds_.push_back(Kind::good);
        photos_.push_back(make_bmp24(width, 64, (4 - 3 * width % 4) % 4, pattern_byte));
        // The photo's number goes into two bytes, low one first (300 gives 44 and 1), so up to
        // 65536 plain photos differ and a result stored under another's name shows.
        photos_.back()[60] = static_cast<unsigned char>(i);
        photos_.back()[61] = static_cast<unsigned char>(i >> 8);
    }
    for (std::size_t i = 0; i < names_.size(); ++i) put("photos/" + names_[i], photos_[i]);
    if (photos == Photos::bmp) {
        for (std::size_t i = 0; i < names_.size(); ++i) {
            ToolRun single{-1, "", ""};
            // Each reference is made by a tavlok run of its own, outside any recipe. Exit status 0
            // is required for the photos that stay unmarked too.
            ASSERT_EQ(run_built("tavlok",
                                {"-fi1c", "photos/" + names_[i], "-fi2c", "logo.bmp", "-foc",
                                 "reference/" + names_[i], "-typl", "0"},
                                folder_, &single),
                      0);
            if (kinds_[i] == Kind::good) good_ += 1;
        }
        not_marked_ = static_cast<long>(names_.size()) - good_;
        return;
    }
    // One name in two folders, JPEG and PNG photos in any letter case, and what a walk leaves
    // out: hidden files and folders, a file of another kind.
    const std::string tree =
        "set -e\n"
        "mkdir -p photos/2023 photos/2024/raw photos/.hidden\n"
        "cp photos/UPPER.BMP photos/2023/IMG_0060.bmp\n"
        "cp 'photos/two words.bmp' photos/2024/IMG_0060.bmp\n"
        "convert 'photos/it'\\''s.bmp' photos/2024/IMG_0061.jpg\n"
        "convert photos/plain.bmp photos/2024/raw/IMG_0062.PNG\n"
        "convert 'photos/c&d.bmp' photos/2023/IMG_0063.JPEG\n"
        "cp photos/plain.bmp photos/.hidden/IMG_0064.bmp\n"
        "cp photos/plain.bmp photos/2024/.IMG_0065.bmp\n"
        "echo notes > photos/2024/notes.txt\n"
        "echo made\n";
    if (photos == Photos::tree) {
        // `set -e` stops the script at the first command that fails, so "made" is printed only
        // when the whole tree is there.
        ASSERT_EQ(shell_output(tree, folder_), "made\n") << "the tree could not be made";
    }
    // From here on check_report_and_inputs compares the report with this local run's, instead of
    // working out each photo's line from its kind.
    converted_ = true;
    ToolRun local{-1, "", ""};
    ASSERT_EQ(run_built("tavlok-batch",
                        {"--convert", "-s", "logo.bmp", "-o", "reference", "photos"}, folder_,
                        &local),
              0);
    local_report_ = local.out + local.err;
    const Summaries sums = add_up_summaries(local_report_);
    ASSERT_EQ(sums.lines, 1) << local_report_;
    ASSERT_EQ(sums.failed + sums.skipped, 0) << local_report_;
    good_ = sums.marked;
    not_marked_ = sums.not_marked;
    ASSERT_GT(not_marked_, 0) << "no photo of the local run is left unmarked";
    std::error_code ec;
    fs::remove(path("reference/.tavlok-batch-made"), ec);
}

long BatchProgramRecipe::check_results_whole(bool copies_cut_short) {
    long whole = 0;
    for (const std::string& file : files_below(path("marked"))) {
        // The batch's record of the results it made.
        if (file == ".tavlok-batch-made") continue;
        // For ".IMG.bmp.Ab12Cd", 15 characters long, the last dot is at 8 = 15 - 7, and the part
        // between the dots is "IMG.bmp", which must be in reference. The record's name already
        // begins with a dot, so it is compared without it.
        const std::size_t dot = file.rfind('.');
        // A copy cut short (rsync's .NAME.XXXXXX) of a result, or of the record, which is copied
        // back with the results.
        if (copies_cut_short && file[0] == '.' && dot == file.size() - 7 &&
            (fs::exists(path("reference/" + file.substr(1, dot - 1))) ||
             file.substr(1, dot - 1) == "tavlok-batch-made")) {
            continue;
        }
        Bytes result, reference;
        EXPECT_TRUE(read_if_there(path("reference/" + file), &reference))
            << "marked/" << file << " is no photo's result";
        EXPECT_TRUE(read_file(path("marked/" + file), &result));
        // A difference is reported without ending the loop, so the returned count covers every
        // file compared.
        EXPECT_EQ(first_difference(result, reference), -1) << "marked/" << file;
        whole += 1;
    }
    return whole;
}

void BatchProgramRecipe::check_report_and_inputs(const std::string& report) {
    if (converted_) {
        EXPECT_EQ(photo_lines(report), photo_lines(local_report_));
    }
    for (std::size_t i = 0; i < names_.size(); ++i) {
        SCOPED_TRACE("photos/" + names_[i]);
        if (converted_) {
            EXPECT_EQ(first_difference(get("photos/" + names_[i]), photos_[i]), -1)
                << "the photo changed";
            continue;
        }
        // Names as report lines show them (a newline as \\n), one line a photo.
        const std::string line_start = shown("photos/" + names_[i]) + ": ";
        if (kinds_[i] == Kind::good) {
            EXPECT_EQ(count_at_line_starts(report, line_start), 0);
        } else {
            // The two counts together demand that the photo has exactly one line and that this
            // line bears the expected verdict.
            EXPECT_EQ(count_at_line_starts(report, line_start), 1);
            const std::string verdict = line_start + expected_verdict(kinds_[i]) + ": ";
            EXPECT_EQ(count_at_line_starts(report, verdict), 1);
            // After the lines, the block of causes gives the fix: the first line of the
            // program's own after this one is a cause, not yet the summary.
            const std::size_t at = report.find(verdict);
            // If the verdict is missing, `at` is npos, this search finds nothing either, and the
            // ASSERT below ends the check.
            const std::size_t block = report.find("\ntavlok-batch: ", at);
            ASSERT_NE(block, std::string::npos);
            const std::string cause =
                report.substr(block + 1, report.find('\n', block + 1) - block - 1);
            EXPECT_EQ(cause.find(" marked, "), std::string::npos) << cause;
        }
        EXPECT_EQ(first_difference(get("photos/" + names_[i]), photos_[i]), -1)
            << "the photo changed";
    }
    EXPECT_EQ(first_difference(get("logo.bmp"), logo_), -1) << "the logo changed";
}

void BatchProgramRecipe::check_left_on_other_machines() {
    std::map<std::string, long> folders_on;
    for (const std::string& file : files_below(path("home/remotes"))) {
        SCOPED_TRACE("on another machine: " + file);
        // The path is taken apart as HOST/.parallel/tmp/WORK/REST. Each ASSERT against end() comes
        // before the next part is read, so a path that is too short fails there.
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
        // The map serves as a set: however many files a work folder holds, it counts once.
        folders_on[host + "/" + work_folder] = 1;
        const std::string top = inside.begin()->string();
        const std::string name = inside.filename().string();
        const Bytes bytes = get("home/remotes/" + file);
        if (inside == "logo.bmp") {
            EXPECT_EQ(first_difference(bytes, logo_), -1);
        } else if (top == "photos") {
            EXPECT_EQ(first_difference(bytes, get(inside.string())), -1);
        } else if (inside == "marked/.tavlok-batch-made") {
            // The batch's record of the results it made there.
        } else if (top == "marked") {
            Bytes reference;
            EXPECT_TRUE(read_if_there(path("reference/" + inside.lexically_relative("marked").string()), &reference));
            EXPECT_EQ(first_difference(bytes, reference), -1);
        } else {
            ADD_FAILURE() << "neither the logo, nor a photo, nor a result";
        }
    }
    std::map<std::string, long> per_host;
    for (const auto& [folder, one] : folders_on) {
        per_host[folder.substr(0, folder.find('/'))] += one;
    }
    // At most two work folders may remain on each host: "a/w1" and "a/w2" give 2 and pass, a third
    // fails. With nothing left behind there is nothing to fail.
    for (const auto& [host, count] : per_host) EXPECT_LE(count, 2) << host;
}
