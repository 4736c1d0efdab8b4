// The temporaries and the process table called in-process, each case in a child process of its
// own (the stop signal and the table of temporaries last as long as the process): a stop signal
// before a temporary has its name, names of slots that never meet, a folder that fails for a
// moment, and a process of another user. Built twice: into the batch tests, and with the named
// temporaries forced (tavlok_named_temporaries_tests).
#include <gtest/gtest.h>

#ifdef _WIN32

TEST(Temporaries, NeedPosixProcesses) {
    GTEST_SKIP() << "the temporaries are tested in-process on POSIX systems only";
}

#else

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif
#include <unistd.h>

#include "batch/platform.h"
#include "batch/stop.h"
#include "batch/temporaries.h"
#include "child_process.h"
#include "folder_test.h"

namespace fs = std::filesystem;

namespace {

// The names in `folder`, sorted.
std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

// The one name that `after` has and `before` has not ("" when not exactly one).
std::string new_name(const std::set<std::string>& before, const std::set<std::string>& after) {
    std::string found;
    for (const std::string& name : after) {
        if (before.count(name) != 0) continue;
        if (!found.empty()) return "";
        found = name;
    }
    return found;
}

// Whether this build gives the temporaries in `folder` without a name.
bool unnamed_in(const std::string& folder) {
#ifdef TAVLOK_BATCH_NAMED_TEMPORARIES
    (void)folder;
    return false;
#else
    if (!unnamed_files_can_be_named()) return false;
    HeldFolder held{false, -1, std::string()};
    if (hold_folder(folder.c_str(), &held) != 0) return false;
    const int fd = create_unnamed_file_in(held);
    release_folder(&held);
    if (fd < 0) return false;
    close_file(fd);
    return true;
#endif
}

std::string contents_of(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "(none)";
    std::string text;
    int c = 0;
    while ((c = std::fgetc(f)) != EOF) text.push_back(static_cast<char>(c));
    std::fclose(f);
    return text;
}

// Cleanups for the stop handler's registry: each adds its letter to the log it is given.
struct CleanupLog {
    char letters[16];
    int count;
};

void note(void* log, char letter) {
    CleanupLog* l = static_cast<CleanupLog*>(log);
    if (l->count < static_cast<int>(sizeof l->letters)) l->letters[l->count++] = letter;
}
void note_a(void* log) { note(log, 'a'); }
void note_b(void* log) { note(log, 'b'); }

}  // namespace

class Temporaries : public FolderTest {
protected:
    Temporaries() : FolderTest("tavlok-temporaries-") {}
};

// The stop handler keeps the first signal caught and runs its cleanups at each signal, in the
// order they were registered, a pair registered twice once; the registry refuses one past its
// room.
TEST_F(Temporaries, StopHandlerRunsItsCleanupsInOrder) {
    EXPECT_EQ(in_child([]() -> std::string {
        catch_stop_signals();
        CleanupLog log{{}, 0};
        CleanupLog others[8] = {};
        if (run_at_stop(note_a, &log) != 0 || run_at_stop(note_b, &log) != 0 ||
            run_at_stop(note_a, &log) != 0) {
            return "not registered";
        }
        std::raise(SIGTERM);
        std::raise(SIGINT);
        std::string wrong;
        if (std::string(log.letters, log.count) != "abab") {
            wrong += "ran " + std::string(log.letters, log.count) + "; ";
        }
        if (caught_stop_signal() != SIGTERM) wrong += "the first signal was not kept; ";
        int taken = 0;
        while (taken < 8 && run_at_stop(note_b, &others[taken]) == 0) ++taken;
        if (taken == 8) wrong += "the registry has no bound";
        return wrong;
    }), "");
}

// A stop signal that comes before a temporary has its name: a named temporary is not opened,
// and a result is not given its final name over the file that has it; nothing is left either
// way. (A temporary opened unnamed needs no stop check: it cannot outlive the process.)
TEST_F(Temporaries, StopSignalBeforeANameLeavesNothing) {
    const bool unnamed = unnamed_in(folder_);
    const std::string folder = folder_;
    const std::string result = path("result.bmp");
    put("result.bmp", Bytes{'o', 'l', 'd'});
    const struct {
        const char* when;
        bool open_first;  // the temporary is opened before the signal, committed after it
    } cases[] = {{"before the open", false}, {"before the commit", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        if (!c.open_first && unnamed) continue;
        EXPECT_EQ(in_child([&]() -> std::string {
            catch_stop_signals();
            if (prepare_temporaries(folder, 1) != 0) return "no table";
            int fd = -1;
            if (c.open_first) {
                if (open_temporary(0, &fd) != kTemporaryOpen) return "not opened";
                if (::write(fd, "new", 3) != 3) return "not written";
            }
            std::raise(SIGTERM);
            if (!c.open_first) {
                const TemporaryStatus status = open_temporary(0, &fd);
                if (status != kTemporaryStopped) return "opened: " + std::to_string(status);
            } else if (commit_temporary(0, fd, temporaries_folder(), "result.bmp", false) == 0) {
                return "committed";
            }
            std::string wrong;
            if (contents_of(result) != "old") wrong += "the result was replaced; ";
            if (names_in(folder) != std::set<std::string>{"result.bmp"}) wrong += "a file is left";
            return wrong;
        }), "");
    }
}

// Each slot has names of its own: two slots never start on one name, and a slot whose name a
// file of another process has moves to a name that no other slot starts on.
TEST_F(Temporaries, SlotsNeverShareAName) {
    if (unnamed_in(folder_)) GTEST_SKIP() << "the temporaries here have no name";
    const std::string folder = folder_;
    EXPECT_EQ(in_child([&]() -> std::string {
        if (prepare_temporaries(folder, 2) != 0) return "no table";
        // The name slot `slot` takes now, with the temporary discarded again.
        const auto name_of = [&](int slot) -> std::string {
            const std::set<std::string> before = names_in(folder);
            int fd = -1;
            if (open_temporary(slot, &fd) != kTemporaryOpen) return "(not opened)";
            const std::string name = new_name(before, names_in(folder));
            discard_temporary(slot, fd);
            return name;
        };
        const std::string first0 = name_of(0);
        const std::string first1 = name_of(1);
        std::FILE* foreign = std::fopen((folder + "/" + first0).c_str(), "wb");
        if (foreign == nullptr) return "no foreign file";
        std::fclose(foreign);
        const std::string moved0 = name_of(0);
        if (first0.empty() || first0 == first1) return "both start on " + first0;
        if (moved0.empty() || moved0 == first1) return "slot 0 moved onto slot 1's name " + moved0;
        return "";
    }), "");
}

// A folder that fails for a moment (gone, then back) fails the temporary with its own error, and
// the slot keeps its unnamed temporaries: only a filesystem without them turns a slot to named
// ones.
TEST_F(Temporaries, AFailureOfTheFolderKeepsTemporariesUnnamed) {
    if (!unnamed_in(folder_)) GTEST_SKIP() << "no unnamed temporaries here";
    const std::string folder = path("out");
    EXPECT_EQ(in_child([&]() -> std::string {
        if (prepare_temporaries(folder, 1) != 0) return "no table";
        int fd = -1;
        if (open_temporary(0, &fd) != kTemporaryFailed) return "opened in no folder";
        if (errno != ENOENT) return std::string("failed with ") + std::strerror(errno);
        std::error_code ec;
        fs::create_directory(folder, ec);
        if (open_temporary(0, &fd) != kTemporaryOpen) return "not opened";
        const std::set<std::string> names = names_in(folder);
        discard_temporary(0, fd);
        return names.empty() ? "" : "a named temporary: " + *names.begin();
    }), "");
}

// A process that runs under another user, which this one may not signal (EPERM), runs: its
// temporaries are not leftovers. Checked from a child that gives up being root.
TEST_F(Temporaries, AProcessOfAnotherUserRuns) {
    const long self = static_cast<long>(::getpid());
    const std::string said = in_child([&]() -> std::string {
        if (::geteuid() == 0 && ::setuid(65534) != 0) return "skip: cannot leave root";
        if (::kill(static_cast<pid_t>(self), 0) == 0 || errno != EPERM) {
            return "skip: this user may signal the test";
        }
        return process_is_running(self) ? "" : "taken as not running";
    });
    if (said.rfind("skip: ", 0) == 0) GTEST_SKIP() << said.substr(6);
    EXPECT_EQ(said, "");
}

#ifdef __linux__
// Under a /proc mounted with hidepid=2, a user sees only their own processes: a living
// container of another user (a process-id namespace of its own, whose process 1 runs as root)
// cannot be seen, and its temporary is no leftover, while one of a process here that ended is.
// Played as root by a child that makes the namespace, mounts such a /proc in a mount namespace of
// its own and becomes user 65534.
TEST_F(Temporaries, AContainerHiddenByHidepidIsNotGone) {
    const std::string shared = path("shared");
    const std::string said = in_child([&]() -> std::string {
        struct stat own;
        if (::geteuid() != 0) return "skip: only root can mount a /proc of its own";
        if (::stat("/proc/self/ns/pid", &own) != 0 || own.st_ino != 0xEFFFFFFCu) {
            return "skip: only the system's first process-id namespace can tell that another "
                   "one has ended";
        }
        const pid_t ended = ::fork();
        if (ended == 0) ::_exit(0);
        if (ended < 0 || ::waitpid(ended, nullptr, 0) != ended) return "no child to end";
        int hold[2];
        if (::pipe(hold) != 0) return "no pipe";
        if (::unshare(CLONE_NEWPID) != 0) return "skip: no process-id namespace of our own";
        const pid_t container = ::fork();
        if (container == 0) {
            ::close(hold[1]);
            char byte = 0;
            while (::read(hold[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(hold[0]);
        if (container < 0) return "no container";
        struct stat space;
        const bool known = ::stat(("/proc/" + std::to_string(container) + "/ns/pid").c_str(),
                                  &space) == 0;
        std::string wrong;
        if (!known) {
            wrong = "no namespace of the container";
        } else if (::unshare(CLONE_NEWNS) != 0 ||
                   ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                   ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                           "hidepid=2") != 0) {
            wrong = std::string("skip: cannot mount a /proc with hidepid=2: ") +
                    std::strerror(errno);
        } else {
            ProcessPlace here;
            describe_process_place(&here);
            const std::string lead = ".tavlok-batch." + here.host + "." + here.boot + ".";
            const std::string living =
                lead + std::to_string(static_cast<unsigned long long>(space.st_ino)) + ".1.0.tmp";
            const std::string dead = lead + here.pid_space + "." + std::to_string(ended) + ".0.tmp";
            std::error_code ec;
            fs::create_directory(shared, ec);
            for (const std::string& name : {living, dead}) {
                std::FILE* file = std::fopen((shared + "/" + name).c_str(), "w");
                if (file != nullptr) std::fclose(file);
            }
            if (::chmod(folder_.c_str(), 0755) != 0 || ::chown(shared.c_str(), 65534, 65534) != 0 ||
                ::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
                wrong = "skip: cannot become user 65534 in a folder of its own";
            } else if (::access(shared.c_str(), W_OK | X_OK) != 0) {
                wrong = "skip: user 65534 cannot reach the test's folder";
            } else {
                HeldFolder held{false, -1, std::string()};
                if (hold_folder(shared.c_str(), &held) == 0) remove_leftover_temporaries(held);
                release_folder(&held);
                const std::set<std::string> left = names_in(shared);
                if (left.count(living) == 0) wrong += "the hidden container's temporary removed; ";
                if (left.count(dead) != 0) wrong += "the ended process's temporary kept";
            }
        }
        ::close(hold[1]);
        ::waitpid(container, nullptr, 0);
        return wrong;
    });
    if (said.rfind("skip: ", 0) == 0) GTEST_SKIP() << said.substr(6);
    EXPECT_EQ(said, "");
}
#endif

#endif
