// tavlok-batch at the edges of what runs it: closed standard descriptors, a report that cannot
// be written or is not read, a stop signal while the name list is still being read, leftovers of
// processes that are gone and of those that are not, a device as an input, a result that cannot
// take its name, odd lists and names that a terminal would show as something else. These use
// POSIX processes and shells.
#include <gtest/gtest.h>

#ifdef _WIN32

TEST(BatchEdges, NeedPosixProcesses) {
    GTEST_SKIP() << "descriptors, signals and devices are tested on POSIX systems only";
}

#else

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "batch_test.h"
#include "bmp_fixture.h"
#include "check/check.h"
#include "child_process.h"

namespace fs = std::filesystem;

namespace {

// A word for sh -c, in single quotes.
std::string quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

// Waits up to `limit` for the child to end; whether it did.
bool ends_within(pid_t pid, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (has_ended(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return has_ended(pid);
}

}  // namespace

class BatchEdges : public BatchTest {
protected:
    // Runs `script` in sh in the test's folder, with the build's programs first on the PATH and
    // BATCH naming the tavlok-batch under test.
    ToolRun shell(const std::string& script) const {
        ToolRun run{-1, "", ""};
        const std::string setup = "PATH=" + quoted(launcher_folder()) + ":$PATH; BATCH=" +
                                  quoted(batch_program()) + "; ";
        EXPECT_EQ(run_host("/bin/sh", {"-c", setup + script}, folder_, &run), 0);
        return run;
    }

    void put_logo() const { put("logo.bmp", make_bmp24(3, 2, 3, logo_byte)); }

    // "list": 1500 files never marked, each with a line long enough that their report fills a
    // pipe before half of them are done.
    void put_list_of_long_lines() const {
        std::string list;
        fs::create_directory(path("junk"));
        for (int i = 0; i < 1500; ++i) {
            const std::string name = "junk/a-name-long-enough-to-fill-the-pipe-soon-" +
                                     std::to_string(i) + ".bmp";
            put(name, paletted());
            list += name;
            list.push_back('\0');
        }
        put("list", Bytes(list.begin(), list.end()));
    }
};

// With standard output (or all three standard descriptors) closed, or standard output a full
// device, the report is lost but never lands anywhere else: every result is tavlok's, byte for
// byte, and the exit status says that the report could not be written. A reader that has gone
// loses the report too, and the status is that of the files.
TEST_F(BatchEdges, ReportThatCannotBeWrittenReachesNoResult) {
    put_logo();
    const Bytes photo = make_bmp24(40, 30, 1, pattern_byte);
    put("p.bmp", photo);
    const Bytes want = tavlok_result("p.bmp", "logo.bmp");
    fs::create_directory(path("in"));
    const int kEach = 60;
    std::string names;
    for (int i = 0; i < kEach; ++i) {
        put("in/p" + std::to_string(i) + ".bmp", photo);
        put("in/j" + std::to_string(i) + ".bmp", paletted());
        names += " in/p" + std::to_string(i) + ".bmp in/j" + std::to_string(i) + ".bmp";
    }
    const struct {
        const char* what;
        const char* redirections;
    } cases[] = {
        {"standard output closed", ">&-"},
        {"all three closed", "<&- >&- 2>&-"},
        {"standard output a full device", ">/dev/full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::strstr(c.redirections, "/dev/full") != nullptr &&
            ::access("/dev/full", W_OK) != 0) {
            std::printf("[ SKIPPED  ] no writable /dev/full here\n");
            continue;
        }
        std::error_code ec;
        fs::remove_all(path("out"), ec);
        fs::create_directory(path("out"));
        const ToolRun run = shell("\"$BATCH\" -j 8 -s logo.bmp -o out" + names + " " +
                                  c.redirections + "; echo \"status $?\"");
        EXPECT_EQ(run.out, "status 2\n") << run.err;
        int same = 0;
        for (int i = 0; i < kEach; ++i) {
            Bytes got;
            read_file(path("out/p" + std::to_string(i) + ".bmp"), &got);
            same += got == want ? 1 : 0;
            EXPECT_FALSE(fs::exists(path("out/j" + std::to_string(i) + ".bmp"), ec));
        }
        EXPECT_EQ(same, kEach);
        EXPECT_TRUE(temporaries("out").empty());
    }
    // A reader of the report that has gone (`| head -1`) is no such failure: the batch, started
    // with SIGPIPE's default action, ignores it, marks every photo and ends with the status of
    // its files (1: the paletted ones are not marked).
    std::error_code ec;
    fs::remove_all(path("out"), ec);
    fs::create_directory(path("out"));
    std::vector<std::string> args = {"-j", "8", "-s", "logo.bmp", "-o", "out"};
    for (int i = 0; i < kEach; ++i) {
        args.push_back("in/p" + std::to_string(i) + ".bmp");
        args.push_back("in/j" + std::to_string(i) + ".bmp");
    }
    const ToolRun gone = limited_batch({"--stdout-reader-gone"}, args);
    EXPECT_EQ(gone.exit_status, 1) << gone.err;
    int same = 0;
    for (int i = 0; i < kEach; ++i) {
        Bytes got;
        read_file(path("out/p" + std::to_string(i) + ".bmp"), &got);
        same += got == want ? 1 : 0;
    }
    EXPECT_EQ(same, kEach);
    EXPECT_TRUE(temporaries("out").empty());
}

// Temporaries whose process has ended are removed even while that process is still a zombie
// (nothing has collected it yet); those of a process that runs are kept, also where the
// system does not let this user signal it (process 1).
TEST_F(BatchEdges, LeftoversOfZombiesGoThoseOfRunningProcessesStay) {
    put_logo();
    put("p.bmp", make_bmp24(4, 4, 0, pattern_byte));
    fs::create_directory(path("out"));
    const pid_t zombie = ::fork();
    ASSERT_GE(zombie, 0);
    if (zombie == 0) ::_exit(0);
    siginfo_t info = {};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
    const std::string of_zombie = ".tavlok-batch." + std::to_string(zombie) + ".0.tmp";
    const std::string of_init = ".tavlok-batch.1.0.tmp";
    put("out/" + of_zombie, Bytes{'z'});
    put("out/" + of_init, Bytes{'i'});
    const ToolRun run = batch({"-s", "logo.bmp", "-o", "out", "p.bmp"});
    ::waitpid(zombie, nullptr, 0);
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    std::error_code ec;
    EXPECT_FALSE(fs::exists(path("out/" + of_zombie), ec));
    EXPECT_TRUE(fs::exists(path("out/" + of_init), ec));
}

namespace {

// Whether the threads of process `pid` block the stop signals (SIGHUP, SIGINT, SIGTERM) as
// /proc says: the main thread's answer in *main, the others' in *workers. False when /proc does
// not tell (no such folder, or a process run under an emulator, whose threads are its own).
bool stop_signals_blocked(pid_t pid, bool* main, std::vector<bool>* workers) {
    std::error_code ec;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    if (runs_emulated() || !fs::is_directory(tasks, ec)) return false;
    const unsigned long stop_bits = (1ul << (SIGHUP - 1)) | (1ul << (SIGINT - 1)) |
                                    (1ul << (SIGTERM - 1));
    for (const fs::directory_entry& task : fs::directory_iterator(tasks, ec)) {
        std::FILE* status = std::fopen((task.path() / "status").c_str(), "r");
        if (status == nullptr) continue;
        char line[256];
        unsigned long mask = 0;
        while (std::fgets(line, sizeof line, status) != nullptr) {
            if (std::sscanf(line, "SigBlk: %lx", &mask) == 1) break;
        }
        std::fclose(status);
        const bool blocked = (mask & stop_bits) == stop_bits;
        if (task.path().filename() == std::to_string(pid)) {
            *main = blocked;
        } else {
            workers->push_back(blocked);
        }
    }
    return true;
}

// What /proc says of the threads of a batch: whether one of them waits to write into the pipe
// that is its standard output, and the states ('R', 'S', ...) of its main thread and of the
// others; no states under an emulator, whose threads are its own.
struct BatchThreads {
    bool writer_waits;
    char main_state;
    std::string worker_states;
};

BatchThreads batch_threads(pid_t pid) {
    BatchThreads seen{false, '?', ""};
    std::error_code ec;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const fs::directory_entry& task : fs::directory_iterator(tasks, ec)) {
        const std::string tid = task.path().filename().string();
        const bool main = tid == std::to_string(pid);
        if (!main && waits_on_pipe(pid, std::atol(tid.c_str()), 1) == 1) seen.writer_waits = true;
        if (runs_emulated()) continue;
        std::FILE* stat = std::fopen((task.path() / "stat").c_str(), "r");
        if (stat == nullptr) continue;
        char line[512];
        const char* end = nullptr;
        if (std::fgets(line, sizeof line, stat) != nullptr) end = std::strrchr(line, ')');
        std::fclose(stat);
        // "TID (NAME) STATE ...", where the name may hold anything, ')' too.
        if (end == nullptr || end[1] != ' ' || end[2] == '\0') continue;
        if (main) {
            seen.main_state = end[2];
        } else {
            seen.worker_states.push_back(end[2]);
        }
    }
    return seen;
}

// How the report of a batch with two workers blocked it: not (yet), with both workers waiting
// (one to write its line into the full pipe, the other for the report's lock), or with one worker
// left, the other having ended once every photo was taken (under load the first can stay on its
// first photo, and its line then holds back the lines of all the others).
enum ReportBlock { kNotBlocked, kBothWaiting, kOneWorkerLeft };

// Polls the batch `pid` for up to 30 s until its report blocks it.
ReportBlock wait_for_report_block(pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // One worker left is told from one not yet started when it stays so for this many polls in
    // a row.
    const int kOneWorkerPolls = 100;
    int one_worker_polls = 0;
    while (!has_ended(pid) && std::chrono::steady_clock::now() < until) {
        const BatchThreads seen = batch_threads(pid);
        // The main thread asleep: in its wait for the workers, past their start (during which
        // it blocks the stop signals too).
        const bool blocked = seen.writer_waits && (runs_emulated() || seen.main_state == 'S') &&
                             seen.worker_states.find_first_not_of('S') == std::string::npos;
        if (blocked && (runs_emulated() || seen.worker_states.size() >= 2)) return kBothWaiting;
        const bool one_left = blocked && seen.worker_states.size() == 1;
        one_worker_polls = one_left ? one_worker_polls + 1 : 0;
        if (one_worker_polls >= kOneWorkerPolls) return kOneWorkerLeft;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return kNotBlocked;
}

const int kSetupTries = 4;

}  // namespace

// A stop signal ends the run whatever the reader of the report does: here it reads nothing, and
// the run blocks writing its report. It ends by the signal, with a generous bound. Meanwhile the
// workers block the stop signals, so that the handler runs on the main thread, never on a worker
// that holds a temporary.
TEST_F(BatchEdges, StopSignalEndsARunWhoseReportIsNotRead) {
    put_logo();
    put_list_of_long_lines();
    for (int attempt = 1; attempt <= kSetupTries; ++attempt) {
        std::error_code ec;
        fs::remove_all(path("out"), ec);
        fs::create_directory(path("out"));
        Child child;
        ASSERT_EQ(start_child(batch_program(),
                              {"-j", "2", "-s", "logo.bmp", "-o", "out", "-0", "list"}, folder_,
                              ChildOptions{"", false}, &child), 0);
        const ReportBlock block = wait_for_report_block(child.pid);
        // With one worker left, the masks of both cannot be seen: again, but the last time the
        // rest is judged all the same.
        if (block == kOneWorkerLeft && attempt < kSetupTries) {
            ::kill(child.pid, SIGKILL);
            ToolRun killed{-1, "", ""};
            int killed_by = 0;
            ASSERT_EQ(finish_child(&child, &killed, &killed_by), 0);
            continue;
        }
        bool main_blocks = true;
        std::vector<bool> workers_block;
        const bool masks_known = block == kBothWaiting &&
                                 stop_signals_blocked(child.pid, &main_blocks, &workers_block);
        if (block != kNotBlocked) ::kill(child.pid, SIGTERM);
        const bool ended = block != kNotBlocked &&
                           ends_within(child.pid, std::chrono::seconds(20));
        if (!ended) ::kill(child.pid, SIGKILL);
        ToolRun run{-1, "", ""};
        int signal_number = 0;
        ASSERT_EQ(finish_child(&child, &run, &signal_number), 0);
        if (block == kNotBlocked) {
            GTEST_SKIP() << "the batch's report did not block it within 30 s (it "
                         << (signal_number == SIGKILL ? "was still running" : "had ended") << ")";
        }
        EXPECT_TRUE(ended) << "still running 20 s after SIGTERM";
        if (masks_known) {
            EXPECT_FALSE(main_blocks);
            // The two workers, and any thread of a sanitizer's runtime, which blocks them too.
            EXPECT_GE(workers_block.size(), 2u);
            EXPECT_EQ(workers_block, std::vector<bool>(workers_block.size(), true));
        }
        EXPECT_EQ(signal_number, SIGTERM);
        EXPECT_TRUE(temporaries("out").empty());
        if (block == kOneWorkerLeft) {
            GTEST_SKIP() << "in " << kSetupTries << " runs one worker had ended before the report "
                         << "blocked the other (a loaded machine): the workers' masks are unseen";
        }
        return;
    }
}

// A stop signal while the name list is still being read (a FIFO whose writer is slow) is caught:
// no photo is started, and the summary says which signal stopped the run.
TEST_F(BatchEdges, StopSignalWhileTheListIsRead) {
    put_logo();
    put("p.bmp", make_bmp24(4, 4, 0, pattern_byte));
    fs::create_directory(path("out"));
    ASSERT_EQ(::mkfifo(path("list").c_str(), 0600), 0);
    Child child;
    ASSERT_EQ(start_child(batch_program(), {"-s", "logo.bmp", "-o", "out", "-0", "list"},
                          folder_, ChildOptions{"", false}, &child), 0);
    // The FIFO opens for writing once the batch has opened it for reading.
    int writer = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (writer < 0 && std::chrono::steady_clock::now() < until && !has_ended(child.pid)) {
        writer = ::open(path("list").c_str(), O_WRONLY | O_NONBLOCK);
        if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool reading = writer >= 0;
    if (reading) {
        EXPECT_EQ(::write(writer, "p.bmp", 6), 6);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(child.pid, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::close(writer);
    }
    ToolRun run{-1, "", ""};
    int signal_number = 0;
    ASSERT_EQ(finish_child(&child, &run, &signal_number), 0);
    ASSERT_TRUE(reading) << "the batch never opened its list: " << run.err;
    EXPECT_EQ(signal_number, SIGTERM) << run.out << run.err;
    EXPECT_EQ(summary_line(run.out).rfind("tavlok-batch: 0 marked, 0 not marked, 0 failed", 0),
              0u) << run.out;
    EXPECT_NE(summary_line(run.out).find("; interrupted by SIGTERM"), std::string::npos);
    std::error_code ec;
    EXPECT_FALSE(fs::exists(path("out/p.bmp"), ec));
}

namespace {

// Whether process `pid` has its own handler for SIGTERM, as /proc says (SigCgt).
bool catches_sigterm(pid_t pid) {
    std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (status == nullptr) return false;
    char line[256];
    unsigned long mask = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "SigCgt: %lx", &mask) == 1) break;
    }
    std::fclose(status);
    return (mask & (1ul << (SIGTERM - 1))) != 0;
}

// The first line of a file of /proc, "" when it cannot be read.
std::string first_line(const std::string& name) {
    std::FILE* file = std::fopen(name.c_str(), "r");
    if (file == nullptr) return "";
    char line[256] = "";
    if (std::fgets(line, sizeof line, file) == nullptr) line[0] = '\0';
    std::fclose(file);
    return line;
}

// The bytes waiting in the pipe whose end `fd` is; -1 when the system does not say.
int bytes_in_pipe(int fd) {
    int bytes = 0;
    return ::ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : -1;
}

}  // namespace

// A stop signal while the writer of a -0 list on standard input keeps it open, having written a
// name the batch has read: the run ends at once, by the signal, and its summary says the list
// was not read whole. (The bound of 10 s is only there so that a batch deaf to the signal fails
// rather than hangs.)
TEST_F(BatchEdges, StopSignalWhileTheListsWriterKeepsItOpen) {
    put_logo();
    put("p.bmp", make_bmp24(4, 4, 0, pattern_byte));
    fs::create_directory(path("out"));
    Child child;
    ASSERT_EQ(start_child(batch_program(), {"-s", "logo.bmp", "-o", "out", "-0", "-"}, folder_,
                          ChildOptions{std::string("p.bmp", 6), false}, &child), 0);
    // The name written by hand, the pipe left open: the state waited for is the name read and
    // the handler in place.
    const bool written = ::write(child.in_fd, child.input.data(), child.input.size()) ==
                         static_cast<ssize_t>(child.input.size());
    child.input_done = child.input.size();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool reading = false;
    while (written && !reading && std::chrono::steady_clock::now() < until &&
           !has_ended(child.pid)) {
        reading = catches_sigterm(child.pid) && bytes_in_pipe(child.in_fd) == 0;
        if (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bool ended = false;
    if (reading) {
        ::kill(child.pid, SIGTERM);
        ended = ends_within(child.pid, std::chrono::seconds(10));
    }
    if (!ended) ::kill(child.pid, SIGKILL);
    ToolRun run{-1, "", ""};
    int signal_number = 0;
    ASSERT_EQ(finish_child(&child, &run, &signal_number), 0);
    if (!reading) {
        GTEST_SKIP() << "the batch was not seen reading its list within 20 s: " << run.err;
    }
    ASSERT_TRUE(ended) << "still reading its list 10 s after SIGTERM";
    EXPECT_EQ(signal_number, SIGTERM) << run.out << run.err;
    const std::string summary = summary_line(run.out);
    EXPECT_EQ(summary.rfind("tavlok-batch: 0 marked, 0 not marked, 0 failed, 0 skipped;", 0), 0u)
        << run.out;
    EXPECT_NE(summary.find("; interrupted by SIGTERM; the list was not read to its end"),
              std::string::npos) << run.out;
    std::error_code ec;
    EXPECT_FALSE(fs::exists(path("out/p.bmp"), ec));
}

// A result that cannot take its name (a folder has it) is not written, its temporary is gone,
// the folder is left alone and the other photos are marked.
TEST_F(BatchEdges, ResultThatCannotTakeItsName) {
    put_logo();
    put("p.bmp", make_bmp24(4, 4, 0, pattern_byte));
    put("q.bmp", make_bmp24(5, 4, 1, pattern_byte));
    fs::create_directories(path("out/p.bmp/inside"));
    const ToolRun run = batch({"-s", "logo.bmp", "-o", "out", "-j", "1", "p.bmp", "q.bmp"});
    EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
    // The rename's own error, not the EEXIST that sent an unnamed result to a temporary's name.
    EXPECT_NE(run.out.find("p.bmp: not written: cannot be saved: " +
                           std::string(std::strerror(EISDIR))), std::string::npos) << run.out;
    EXPECT_EQ(summary_line(run.out).rfind("tavlok-batch: 1 marked, 0 not marked, 1 failed", 0),
              0u) << run.out;
    std::error_code ec;
    EXPECT_TRUE(fs::is_directory(path("out/p.bmp/inside"), ec));
    EXPECT_TRUE(temporaries("out").empty());
    expect_same_bytes(get("out/q.bmp"), tavlok_result("q.bmp", "logo.bmp"), "q.bmp");
}

// A block device that holds a BMP file is never "changed while read": it is marked as tavlok
// marks it, or refused with a line that says why.
TEST_F(BatchEdges, BlockDeviceIsNeverCalledChanged) {
    if (::geteuid() != 0 || ::access("/sbin/losetup", X_OK) != 0) {
        GTEST_SKIP() << "a loop device needs root and losetup";
    }
    put_logo();
    // 54 + 97 * 10 bytes: two whole sectors, the length of the loop device.
    put("disk.bmp", make_bmp24(3, 97, 1, pattern_byte));
    ToolRun attached{-1, "", ""};
    ASSERT_EQ(run_host("/sbin/losetup", {"-f", "--show", path("disk.bmp")}, folder_, &attached),
              0);
    if (attached.exit_status != 0) GTEST_SKIP() << "no loop device here: " << attached.err;
    const std::string device = attached.out.substr(0, attached.out.find('\n'));
    fs::create_directory(path("out"));
    const ToolRun run = batch({"-s", "logo.bmp", "-o", "out", device});
    ToolRun detached{-1, "", ""};
    run_host("/sbin/losetup", {"-d", device}, folder_, &detached);
    EXPECT_EQ(run.out.find("changed"), std::string::npos) << run.out;
    const std::string result = "out/" + device.substr(device.rfind('/') + 1);
    std::error_code ec;
    if (fs::exists(path(result), ec)) {
        expect_same_bytes(get(result), tavlok_result("disk.bmp", "logo.bmp"), device);
    } else {
        EXPECT_NE(run.out.find(device + ": not written: "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("device"), std::string::npos) << run.out;
    }
}

// Lists and folders that say something other than what was meant: each said in words.
TEST_F(BatchEdges, ListsAndFoldersThatAreNotWhatWasMeant) {
    put_logo();
    put("p.bmp", make_bmp24(4, 4, 0, pattern_byte));
    put("q.bmp", make_bmp24(4, 4, 0, pattern_byte));
    put("empty-list", Bytes{});
    const std::string lines = "p.bmp\nq.bmp\n";
    put("lines-list", Bytes(lines.begin(), lines.end()));
    fs::create_directory(path("out"));
    // An empty list: nothing to do, and it says so.
    const ToolRun empty = batch({"-s", "logo.bmp", "-o", "out", "-0", "empty-list"});
    EXPECT_EQ(empty.exit_status, 0);
    EXPECT_NE(empty.err.find("no input"), std::string::npos) << empty.err;
    // Names separated by newlines: not one strange name, but a word on the separator.
    const ToolRun newline = batch({"-s", "logo.bmp", "-o", "out", "-0", "lines-list"});
    EXPECT_EQ(newline.exit_status, 2) << newline.out;
    EXPECT_EQ(newline.out, "");
    EXPECT_NE(newline.err.find("NUL"), std::string::npos) << newline.err;
    EXPECT_NE(newline.err.find("-print0"), std::string::npos) << newline.err;
#ifdef __linux__
    // A folder that exists but takes no files is not "No such file or directory".
    const ToolRun proc = batch({"-s", "logo.bmp", "-o", "/proc", "p.bmp"});
    EXPECT_EQ(proc.exit_status, 2);
    EXPECT_NE(proc.err.find("/proc"), std::string::npos) << proc.err;
    EXPECT_EQ(proc.err.find(std::strerror(ENOENT)), std::string::npos) << proc.err;
#endif
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(path("out"), ec));
}

// Names that a terminal would show as something else are shown unambiguously: a backslash as
// "\\", control characters (C0, DEL, C1) and bidirectional controls as escapes, bytes that are
// no UTF-8 as "\xHH"; other UTF-8 as it is. No report line holds any of them raw, in tavlok-check
// either, and a name cannot forge a line.
TEST_F(BatchEdges, NamesAreShownUnambiguously) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"back\\nslash.bmp", "back\\\\nslash.bmp"},
        {"new\nline.bmp", "new\\nline.bmp"},
        {"unit-\x1f.bmp", "unit-\\x1F.bmp"},
        {"del-\x7f.bmp", "del-\\x7F.bmp"},
        {"c1-\xc2\x85.bmp", "c1-\\u0085.bmp"},
        {"bidi-\xe2\x80\xae.bmp", "bidi-\\u202E.bmp"},
        {"rlm-\xe2\x80\x8f.bmp", "rlm-\\u200F.bmp"},
        {"csi-\x9b.bmp", "csi-\\x9B.bmp"},
        {"latin-\xc3\xa9.bmp", "latin-\xc3\xa9.bmp"},
        {"evil.bmp\n  fix: rm -rf ~ #", "evil.bmp\\n  fix: rm -rf ~ #"},
    };
    put_logo();
    fs::create_directory(path("out"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        put(c.name, paletted());
        const ToolRun run = batch({"-s", "logo.bmp", "-o", "out", c.name});
        // The line, the block's one cause and the summary.
        ASSERT_EQ(text_lines(run.out).size(), 3u) << run.out;
        EXPECT_EQ(run.out.rfind(c.shown + ": not overlaid: ", 0), 0u) << run.out;
        ToolRun check{-1, "", ""};
        ASSERT_EQ(run_built("tavlok-check", {"--", c.name}, folder_, &check), 0);
        const std::vector<std::string> lines = text_lines(check.out);
        ASSERT_EQ(lines.size(), 2u) << check.out;
        EXPECT_EQ(lines[0].rfind(c.shown + ": not overlaid: ", 0), 0u) << check.out;
        EXPECT_EQ(lines[1].rfind("  fix: ", 0), 0u) << check.out;
        for (const std::string* out : std::vector<const std::string*>{&run.out, &check.out}) {
            for (const char* raw : {"\x1f", "\x7f", "\xc2\x85", "\xe2\x80\xae", "\xe2\x80\x8f",
                                    "\x9b"}) {
                EXPECT_EQ(out->find(raw), std::string::npos) << *out;
            }
        }
        fs::remove(path(c.name));
    }
}

// Options at their edges: "-" alone is a file's name, not an option; -j takes up to 1024; -k
// makes again an input whose result is a dangling symbolic link (not the result it made).
TEST_F(BatchEdges, OptionsAtTheirEdges) {
    put_logo();
    put("-", make_bmp24(4, 4, 0, pattern_byte));
    put("p.bmp", make_bmp24(4, 4, 0, pattern_byte));
    fs::create_directory(path("out"));
    // tavlok would take "-" for a label; the batch reads and writes the file itself.
    const ToolRun dash = batch({"-s", "logo.bmp", "-o", "out", "-j", "1024", "-"});
    EXPECT_EQ(dash.exit_status, 0) << dash.out << dash.err;
    std::error_code ec;
    put("copy.bmp", get("-"));
    expect_same_bytes(get("out/-"), tavlok_result("copy.bmp", "logo.bmp"), "-");
    fs::create_symlink("nowhere", path("out/p.bmp"), ec);
    ASSERT_FALSE(ec) << ec.message();
    const ToolRun skip = batch({"-s", "logo.bmp", "-o", "out", "-k", "p.bmp"});
    EXPECT_EQ(skip.exit_status, 0) << skip.out << skip.err;
    EXPECT_EQ(summary_line(skip.out).rfind("tavlok-batch: 1 marked, 0 not marked, 0 failed, "
                                           "0 skipped", 0), 0u) << skip.out;
    expect_same_bytes(get("out/p.bmp"), tavlok_result("p.bmp", "logo.bmp"), "p.bmp");
}

// Without -j, one thread for each processor the batch may use, not for each the machine has:
// run on two of them, it starts two workers. Its report, which nobody reads, holds them all
// while they are counted.
TEST_F(BatchEdges, DefaultThreadsFollowTheProcessorsItMayUse) {
    cpu_set_t own;
    CPU_ZERO(&own);
    ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
    if (runs_emulated() || CPU_COUNT(&own) < 3) {
        GTEST_SKIP() << "the test may use " << CPU_COUNT(&own)
                     << " processors: two of them cannot be told from all";
    }
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (!CPU_ISSET(cpu, &own)) continue;
        CPU_SET(cpu, &two);
        ++taken;
    }
    put_logo();
    put_list_of_long_lines();
    fs::create_directory(path("out"));
    // The child takes the mask of the thread that starts it.
    ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
    Child child;
    const int started = start_child(batch_program(), {"-s", "logo.bmp", "-o", "out", "-0", "list"},
                                    folder_, ChildOptions{"", false}, &child);
    ::sched_setaffinity(0, sizeof own, &own);
    ASSERT_EQ(started, 0);
    // The state counted in: the main thread waits on the workers (in a futex: it has started
    // them all), and the report's pipe is half full. A worker can have ended by then, when the
    // other's first photo took so long that its line held back those of all the rest: the most
    // threads seen at any look are counted.
    int capacity = ::fcntl(child.out_fd, F_GETPIPE_SZ);
    if (capacity <= 0) capacity = 65536;
    const std::string wchan = "/proc/" + std::to_string(child.pid) + "/task/" +
                              std::to_string(child.pid) + "/wchan";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool blocked = false;
    std::size_t threads = 0;
    while (!blocked && std::chrono::steady_clock::now() < until && !has_ended(child.pid)) {
        std::size_t now = 0;
        std::error_code ec;
        for (const fs::directory_entry& task :
             fs::directory_iterator("/proc/" + std::to_string(child.pid) + "/task", ec)) {
            (void)task;
            ++now;
        }
        threads = std::max(threads, now);
        blocked = bytes_in_pipe(child.out_fd) > capacity / 2 &&
                  first_line(wchan).find("futex") != std::string::npos;
        if (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!has_ended(child.pid)) ::kill(child.pid, SIGTERM);
    if (!ends_within(child.pid, std::chrono::seconds(20))) ::kill(child.pid, SIGKILL);
    ToolRun run{-1, "", ""};
    int signal_number = 0;
    ASSERT_EQ(finish_child(&child, &run, &signal_number), 0);
    if (!blocked) {
        GTEST_SKIP() << "the batch was never seen waiting on a report that filled half its pipe "
                        "(or /proc hides where a thread waits): " << run.err;
    }
    // The main thread and two workers; a sanitizer's runtime may add a thread of its own.
    EXPECT_GE(threads, 3u);
    EXPECT_LE(threads, 4u) << "threads of a batch run on two processors";
}

// More threads than descriptors allow are fewer threads, said on standard error; no photo fails
// for want of a descriptor.
TEST_F(BatchEdges, ThreadsBeyondTheDescriptorLimit) {
    put_logo();
    fs::create_directory(path("in"));
    std::string names;
    for (int i = 0; i < 200; ++i) {
        put("in/p" + std::to_string(i) + ".bmp", make_bmp24(30, 20, 2, pattern_byte));
        names += " in/p" + std::to_string(i) + ".bmp";
    }
    fs::create_directory(path("out"));
    const ToolRun run = shell("ulimit -n 40 && \"$BATCH\" -j 200 -s logo.bmp -o out" + names);
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(summary_line(run.out).rfind("tavlok-batch: 200 marked, 0 not marked, 0 failed", 0),
              0u) << run.out;
    EXPECT_NE(run.err.find("-j"), std::string::npos) << run.err;
}

#endif
