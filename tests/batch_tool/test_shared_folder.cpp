// Several batches writing into one output folder from different machines, played by batches in
// process-id and host-name namespaces of their own (unshare, as root), every result written
// through a named temporary as on a network filesystem: each batch's process ids mean nothing
// to the others, and none may take another's temporaries for leftovers. They run the test build
// tavlok-batch-named, which takes the named temporaries everywhere.
#include <gtest/gtest.h>

#ifndef __linux__
TEST(SharedFolder, NeedsLinuxNamespaces) {
    GTEST_SKIP() << "process-id and host-name namespaces are Linux's";
}
#else

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "batch_test.h"
#include "bmp_fixture.h"

namespace fs = std::filesystem;

namespace {

const int kBatches = 4;
const int kPhotos = 240;
const int kKilled = kBatches - 1;  // the batch killed by SIGKILL, the last one started

unsigned char logo_byte(int x, int y, int k) {
    return static_cast<unsigned char>(x * 41 + y * 7 + k * 97);
}

std::string quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Starts `sh -c script` in namespaces of its own (the shell is their process 1), in `folder`,
// its output into `out`. Returns the process id of unshare, or -1.
pid_t start_in_namespaces(const std::string& script, const std::string& folder,
                          const std::string& out) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Only calls that are safe after fork from here on.
    const int in_fd = ::open("/dev/null", O_RDONLY);
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in_fd < 0 || out_fd < 0 || ::chdir(folder.c_str()) != 0 || ::dup2(in_fd, 0) < 0 ||
        ::dup2(out_fd, 1) < 0 || ::dup2(out_fd, 2) < 0) {
        ::_exit(127);
    }
    ::execlp("unshare", "unshare", "--pid", "--fork", "--uts", "--mount-proc", "/bin/sh", "-c",
             script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
}

int wait_for(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The children of `parent` (unshare's child is the namespaces' process 1).
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code ec;
    for (const fs::directory_entry& entry :
         fs::directory_iterator("/proc/" + std::to_string(parent) + "/task", ec)) {
        Bytes list;
        read_file(entry.path().string() + "/children", &list);
        std::string text(list.begin(), list.end());
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find(' ', at);
            children.push_back(static_cast<pid_t>(std::atol(text.substr(at, end - at).c_str())));
            at = end == std::string::npos ? text.size() : end + 1;
        }
    }
    return children;
}

// A process below `ancestor` whose name is `name`, or -1.
pid_t descendant_named(pid_t ancestor, const std::string& name) {
    for (pid_t child : children_of(ancestor)) {
        Bytes comm;
        read_file("/proc/" + std::to_string(child) + "/comm", &comm);
        // The system keeps 15 bytes of a program's name.
        if (std::string(comm.begin(), comm.end()) == name.substr(0, 15) + "\n") return child;
        const pid_t below = descendant_named(child, name);
        if (below > 0) return below;
    }
    return -1;
}

// Whether every thread of `pid` is stopped ("T" in its stat), waited for up to 10 seconds.
bool every_thread_stopped(pid_t pid) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
        bool all = true, any = false;
        std::error_code ec;
        for (const fs::directory_entry& entry :
             fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            Bytes stat;
            read_file(entry.path().string() + "/stat", &stat);
            const std::string text(stat.begin(), stat.end());
            // The state follows the name in parentheses, which may itself hold ") ".
            const std::size_t end = text.rfind(") ");
            if (end == std::string::npos || end + 2 >= text.size()) return false;
            any = true;
            if (text[end + 2] != 'T' && text[end + 2] != 't') all = false;
        }
        if (ec || !any) return false;
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

class SharedFolder : public BatchTest {};

// Four batches into one folder on the same photos, started one after another while the others
// write, the last one killed by SIGKILL while it writes: the others mark every photo and report no failure; a
// final run with -k leaves out every photo, removes what the killed one left, and the folder
// then holds one whole result a photo and nothing else.
TEST_F(SharedFolder, BatchesOfOtherNamespacesKeepTheirTemporariesAndLoseNoPhoto) {
    ToolRun probe{-1, "", ""};
    if (run_host("/bin/sh", {"-c", "unshare --pid --fork --uts --mount-proc true"}, folder_,
                 &probe) != 0 ||
        probe.exit_status != 0) {
        GTEST_SKIP() << "unshare cannot make process-id and host-name namespaces here: "
                     << probe.err;
    }
    struct stat space;
    if (::stat("/proc/self/ns/pid", &space) != 0 || space.st_ino != 0xEFFFFFFCu) {
        GTEST_SKIP() << "this test must run in the system's first process-id namespace, which "
                        "alone can tell that a namespace has ended";
    }
    put("logo.bmp", make_bmp24(40, 30, 0, logo_byte));
    std::string list;
    for (int i = 0; i < kPhotos; ++i) {
        const std::string name = "photos/p" + std::to_string(i) + ".bmp";
        fs::create_directories(path("photos"));
        Bytes photo = make_bmp24(3000 + i, 100, (4 - 3 * (3000 + i) % 4) % 4, pattern_byte);
        put(name, photo);
        list += name + '\0';
    }
    put("list", Bytes(list.begin(), list.end()));

    // The photos older than the tick of the batches' stamps, so that every result is recorded
    // and the final -k below can count what it makes again.
    wait_for_file_clock();
    std::string batch_words;
    for (const std::string& word : built_program_words("tavlok-batch-named")) {
        batch_words += quoted(word) + " ";
    }
    ASSERT_FALSE(batch_words.empty());
    // The whole set-up again, a few times at most, where the batch to kill ended before it
    // could be caught writing (a loaded machine); the folder is emptied between tries.
    std::vector<pid_t> batches;
    std::vector<int> statuses;
    bool killed_writing = false;
    for (int attempt = 0; attempt < 5 && !killed_writing; ++attempt) {
        std::error_code cleared;
        fs::remove_all(path("marked"), cleared);
        fs::create_directory(path("marked"));
        batches.clear();
        for (int b = 0; b < kBatches; ++b) {
            // A host name of its own, and a process id in its namespace that differs from the
            // others' (a number of short-lived processes first), as on machines of their own.
            const std::string script = "hostname node" + std::to_string(b) +
                                       " && i=0; while [ $i -lt " + std::to_string(10 * (b + 1)) +
                                       " ]; do /bin/true; i=$((i + 1)); done; " + batch_words +
                                       "-j 2 -s logo.bmp -o marked -0 list";
            const std::string report = path("report" + std::to_string(b));
            batches.push_back(start_in_namespaces(script, folder_, report));
            ASSERT_GT(batches.back(), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        // The killed batch ends by SIGKILL with a temporary of its own in the folder: it is
        // stopped now and then until one is there. A batch clears leftovers only as it starts,
        // so the kill waits until every other batch is past that point (a temporary of its own
        // seen, or ended): one that started after the kill could rightly remove the killed
        // batch's temporary, which a loaded machine makes likely.
        const auto host_prefix = [](int b) {
            return ".tavlok-batch.node" + std::to_string(b) + ".";
        };
        std::vector<bool> started(kBatches, false);
        const auto look_at_temporaries = [&] {
            for (const std::string& name : temporaries("marked")) {
                for (int b = 0; b < kBatches; ++b) {
                    const std::string prefix = host_prefix(b);
                    if (name.compare(0, prefix.size(), prefix) == 0) started[b] = true;
                }
            }
            for (int b = 0; b < kBatches; ++b) {
                if (b != kKilled && children_of(batches[b]).empty()) started[b] = true;
            }
        };
        const auto all_others_started = [&] {
            for (int b = 0; b < kBatches; ++b) {
                if (b != kKilled && !started[b]) return false;
            }
            return true;
        };
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        pid_t victim = -1;
        while (!killed_writing && std::chrono::steady_clock::now() < give_up) {
            if (children_of(batches[kKilled]).empty()) break;  // it has ended
            if (victim <= 0) victim = descendant_named(batches[kKilled], "tavlok-batch-named");
            look_at_temporaries();
            if (victim > 0 && all_others_started() && ::kill(victim, SIGSTOP) == 0) {
                // Its temporaries are looked at only once every thread of it has stopped: one
                // still running could name the temporary seen before the kill.
                if (!every_thread_stopped(victim)) {
                    ::kill(victim, SIGCONT);
                    continue;
                }
                started[kKilled] = false;
                look_at_temporaries();
                killed_writing = started[kKilled];
                if (!killed_writing) ::kill(victim, SIGCONT);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        for (pid_t first : children_of(batches[kKilled])) ::kill(first, SIGKILL);
        statuses.clear();
        for (pid_t pid : batches) statuses.push_back(wait_for(pid));
    }
    if (!killed_writing) {
        GTEST_SKIP() << "the batch to kill ended before it could be stopped with a temporary of "
                        "its own while the others ran, in 5 tries (a loaded machine)";
    }

    for (int b = 0; b < kBatches; ++b) {
        const std::string report = [&] {
            const Bytes bytes = get("report" + std::to_string(b));
            return std::string(bytes.begin(), bytes.end());
        }();
        SCOPED_TRACE("batch " + std::to_string(b) + " printed:\n" + report);
        if (b == kKilled) {
            EXPECT_NE(statuses[b], 0);
            EXPECT_EQ(summary_line(report), "") << "the killed batch printed its summary";
            continue;
        }
        EXPECT_EQ(statuses[b], 0);
        EXPECT_EQ(text_lines(report).size(), 1u) << "a line besides the summary";
        EXPECT_EQ(summary_line(report).rfind("tavlok-batch: " + std::to_string(kPhotos) +
                                                 " marked, 0 not marked, 0 failed, 0 skipped;",
                                             0),
                  0u);
    }
    EXPECT_FALSE(temporaries("marked").empty()) << "the killed batch left no temporary";

    // The final run, from this namespace, finds every result there and removes the killed
    // batch's temporaries: its namespace has ended. A result is recorded just after its name,
    // so the killed batch may have named one a thread (-j 2) that it did not record: those
    // alone are made again.
    const ToolRun final_run = batch({"-k", "-s", "logo.bmp", "-o", "marked", "-0", "list"});
    EXPECT_EQ(final_run.exit_status, 0) << final_run.out << final_run.err;
    int remade = -1;
    for (int made = 0; made <= 2 && remade < 0; ++made) {
        const std::string counts = "tavlok-batch: " + std::to_string(made) +
                                   " marked, 0 not marked, 0 failed, " +
                                   std::to_string(kPhotos - made) + " skipped;";
        if (summary_line(final_run.out).rfind(counts, 0) == 0) remade = made;
    }
    EXPECT_GE(remade, 0) << "more than the killed batch's two threads were made again:\n"
                         << final_run.out;
    EXPECT_EQ(temporaries("marked"), std::vector<std::string>{});
    long results = 0;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(path("marked"), ec)) {
        // Beside the results, the batches' one record of what each was made from (for -k).
        if (entry.path().filename() != ".tavlok-batch-made") ++results;
    }
    EXPECT_EQ(results, kPhotos);
    for (int i = 0; i < kPhotos; i += 7) {
        const std::string name = "p" + std::to_string(i) + ".bmp";
        expect_same_bytes(get("marked/" + name), tavlok_result("photos/" + name, "logo.bmp"),
                          "marked/" + name);
    }
}

}  // namespace

#endif
