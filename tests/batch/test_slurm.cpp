// The README's Slurm recipe, run as printed against a real one-node Slurm cluster that each test
// starts for itself on loopback, in its own folder: munged with a key and socket of its own,
// slurmctld and slurmd in the foreground, on ports of their own. Every daemon is stopped by its
// process id when the test ends, however it ends (and is sent SIGTERM should the test program
// itself die first). The tests skip where Slurm cannot start: not root, or the packages missing.
//
// tavlok-batch stands behind slow_batch.sh, which slows each task's first run so that a cancel
// or the time limit finds it at work, and notes every run of a task.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "bmp_fixture.h"
#include "launch.h"
#include "recipe_folder.h"

namespace fs = std::filesystem;

namespace {

// Photos enough for several chunks of kChunk, each of them a few MB, so that a slowed batch
// takes a while over its chunk.
const int kPlain = 40;
const int kWidth = 16000;
const char kChunk[] = "16";

// Two free TCP ports of the loopback interface, or false.
bool free_ports(int* first, int* second) {
    int fds[2] = {-1, -1};
    int ports[2] = {0, 0};
    bool ok = true;
    for (int i = 0; i < 2 && ok; ++i) {
        fds[i] = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ok = fds[i] >= 0 &&
             ::bind(fds[i], reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             ::getsockname(fds[i], reinterpret_cast<sockaddr*>(&address), &length) == 0;
        ports[i] = ntohs(address.sin_port);
    }
    for (int fd : fds) {
        if (fd >= 0) ::close(fd);
    }
    *first = ports[0];
    *second = ports[1];
    return ok;
}

// Starts `words` as a child with its output into `log`, to be sent SIGTERM should this process
// die first. Returns its process id, or -1.
pid_t start_daemon(const std::vector<std::string>& words, const std::string& log) {
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Only calls that are safe after fork from here on.
    const int in_fd = ::open("/dev/null", O_RDONLY);
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in_fd < 0 || log_fd < 0 || ::dup2(in_fd, 0) < 0 || ::dup2(log_fd, 1) < 0 ||
        ::dup2(log_fd, 2) < 0 || ::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 ||
        ::getppid() != parent) {
        ::_exit(127);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// Ends the child `pid`: SIGTERM, then SIGKILL if it has not ended within ten seconds.
void stop_daemon(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    const bool ended = wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
}

// The path of the program `name` of this machine (the daemons are in sbin), or "".
std::string program_path(const std::string& name) {
    std::string found = shell_output("PATH=$PATH:/usr/sbin:/sbin command -v " + name, "/");
    while (!found.empty() && found.back() == '\n') found.pop_back();
    return found;
}

std::string last_lines(const std::string& path) {
    const std::string text = read_text(path);
    return text.size() > 1500 ? text.substr(text.size() - 1500) : text;
}

// The numbers, one a line, in the file `path`, counted by number.
std::map<int, int> counted_lines(const std::string& path) {
    std::map<int, int> counts;
    std::istringstream in(read_text(path));
    for (int number = 0; in >> number;) ++counts[number];
    return counts;
}

struct Total {
    long marked, not_marked, failed, skipped;
};

// The recipe's grand total, "total: M marked, N not marked, F failed, S skipped"; the lines of
// such a form are counted in *lines.
Total grand_total(const std::string& report, int* lines) {
    Total total{-1, -1, -1, -1};
    *lines = 0;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        Total t{0, 0, 0, 0};
        if (std::sscanf(line.c_str(), "total: %ld marked, %ld not marked, %ld failed, %ld skipped",
                        &t.marked, &t.not_marked, &t.failed, &t.skipped) == 4) {
            total = t;
            ++*lines;
        }
    }
    return total;
}

class SlurmRecipe : public BatchProgramRecipe {
protected:
    void SetUp() override {
        BatchProgramRecipe::SetUp();
        if (HasFatalFailure()) return;
        if (::geteuid() != 0) GTEST_SKIP() << "Slurm's daemons need root here";
        for (const char* name : {"munged", "slurmctld", "slurmd", "sbatch", "squeue", "scancel",
                                 "sinfo", "split", "awk"}) {
            programs_[name] = program_path(name);
            if (programs_[name].empty()) {
                GTEST_SKIP() << name << " is not installed (Debian's packages munge, slurmctld, "
                             << "slurmd and slurm-client)";
            }
        }
        find_recipe("slurm", Case{"slurm", "/bin/sh", ""}, &recipe_);
        if (HasFatalFailure()) return;
        start_cluster();
        if (HasFatalFailure() || IsSkipped()) return;
        // tavlok-batch behind the slowing script, which takes its notes in the test's folder.
        const std::string batch = path("tools/tavlok-batch");
        const std::string script = "#!/bin/sh\nexec '" TAVLOK_SLOW_BATCH "' '" +
                                   launcher_folder() + "/tavlok-batch' \"$@\"\n";
        ASSERT_TRUE(write_file(batch, Bytes(script.begin(), script.end())));
        fs::permissions(batch, fs::perms::owner_all);
        ASSERT_EQ(::setenv("TAVLOK_TEST_FOLDER", folder_.c_str(), 1), 0);
        ASSERT_EQ(::setenv("CHUNK", kChunk, 1), 0);
    }

    void TearDown() override {
        // Every job of the cluster ends before its daemons do.
        if (slurmctld_ > 0) {
            ToolRun run{-1, "", ""};
            run_host(programs_["scancel"], {"--user=root"}, folder_, &run);
            wait_until([&] { return queue_is_empty(); }, 30);
        }
        stop_daemon(slurmd_);
        stop_daemon(slurmctld_);
        stop_daemon(munged_);
        BatchProgramRecipe::TearDown();
    }

    // munged, slurmctld and slurmd, with the files of each in slurm-test/; skips with the
    // daemons' logs when the node does not become idle within 30 seconds.
    void start_cluster() {
        const std::string home = path("slurm-test");
        for (const char* folder : {"", "/state", "/spool"}) {
            fs::create_directories(home + folder);
        }
        Bytes key(1024);
        std::ifstream random("/dev/urandom", std::ios::binary);
        random.read(reinterpret_cast<char*>(key.data()), static_cast<std::streamsize>(key.size()));
        ASSERT_TRUE(random && write_file(home + "/munge.key", key));
        fs::permissions(home + "/munge.key", fs::perms::owner_read | fs::perms::owner_write);
        char host_name[256] = {};
        ASSERT_EQ(::gethostname(host_name, sizeof host_name - 1), 0);
        const std::string host = std::string(host_name).substr(0, std::string(host_name).find('.'));
        int controller_port = 0, node_port = 0;
        ASSERT_TRUE(free_ports(&controller_port, &node_port));
        const std::string config =
            "ClusterName=tavlok\n"
            "SlurmctldHost=" + host + "(127.0.0.1)\n"
            "SlurmctldPort=" + std::to_string(controller_port) + "\n"
            "SlurmdPort=" + std::to_string(node_port) + "\n"
            "SlurmUser=root\nSlurmdUser=root\n"
            "AuthType=auth/munge\nCredType=cred/munge\n"
            "AuthInfo=socket=" + home + "/munge.socket\n"
            "StateSaveLocation=" + home + "/state\n"
            "SlurmdSpoolDir=" + home + "/spool\n"
            "SlurmctldPidFile=" + home + "/slurmctld.pid\n"
            "SlurmdPidFile=" + home + "/slurmd.pid\n"
            "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
            "JobAcctGatherType=jobacct_gather/none\nAccountingStorageType=accounting_storage/none\n"
            "JobCompType=jobcomp/none\nMpiDefault=none\n"
            "SchedulerType=sched/backfill\nSchedulerParameters=bf_interval=1\n"
            "SelectType=select/cons_tres\nSelectTypeParameters=CR_CPU\n"
            "SlurmdParameters=config_overrides\nReturnToService=2\n"
            "KillWait=5\nMinJobAge=2\nInactiveLimit=0\n"
            "NodeName=" + host + " NodeAddr=127.0.0.1 CPUs=16 State=UNKNOWN\n"
            "PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP\n";
        ASSERT_TRUE(write_file(home + "/slurm.conf", Bytes(config.begin(), config.end())));
        ASSERT_EQ(::setenv("SLURM_CONF", (home + "/slurm.conf").c_str(), 1), 0);

        munged_ = start_daemon({programs_["munged"], "-F", "-f", "--socket=" + home + "/munge.socket",
                                "--key-file=" + home + "/munge.key",
                                "--log-file=" + home + "/munged.log",
                                "--pid-file=" + home + "/munged.pid",
                                "--seed-file=" + home + "/munged.seed"},
                               home + "/munged.out");
        ASSERT_GT(munged_, 0);
        const bool munge_up =
            wait_until([&] { return fs::exists(home + "/munge.socket"); }, 10);
        if (!munge_up) {
            GTEST_SKIP() << "munged did not start:\n" << last_lines(home + "/munged.out");
        }
        slurmctld_ = start_daemon({programs_["slurmctld"], "-D", "-c", "-i"}, home + "/slurmctld.out");
        slurmd_ = start_daemon({programs_["slurmd"], "-D", "-N", host}, home + "/slurmd.out");
        ASSERT_GT(slurmctld_, 0);
        ASSERT_GT(slurmd_, 0);
        const bool idle = wait_until(
            [&] {
                ToolRun run{-1, "", ""};
                return run_host(programs_["sinfo"], {"-h", "-o", "%t"}, folder_, &run) == 0 &&
                       run.out.find("idle") != std::string::npos;
            },
            30);
        if (!idle) {
            GTEST_SKIP() << "Slurm's node did not become idle; slurmctld printed:\n"
                         << last_lines(home + "/slurmctld.out") << "\nslurmd printed:\n"
                         << last_lines(home + "/slurmd.out");
        }
    }

    bool queue_is_empty() {
        ToolRun run{-1, "", ""};
        return run_host(programs_["squeue"], {"-h", "-o", "%i"}, folder_, &run) == 0 &&
               run.out.empty();
    }

    // Whether a tavlok-batch runs in the test's folder.
    bool batch_at_work() {
        for (pid_t pid : all_processes()) {
            const std::string proc = "/proc/" + std::to_string(pid);
            std::error_code ec;
            const std::string cwd = fs::read_symlink(proc + "/cwd", ec).string();
            if (!ec && cwd == folder_ && read_text(proc + "/comm") == "tavlok-batch\n") return true;
        }
        return false;
    }

    // The whole set is done: the recipe ended with status 1 (two photos are not overlaid), every
    // result is whole, each photo is named once, the grand total adds up the chunks' summaries,
    // and nothing is left of the recipe's own files.
    void check_finished(const ToolRun& run) {
        EXPECT_EQ(run.exit_status, 1);
        check_report_and_inputs(run.out);
        EXPECT_EQ(check_results_whole(), good_);
        const Summaries sums = add_up_summaries(run.out);
        const long chunks = (static_cast<long>(names_.size()) + std::atol(kChunk) - 1) /
                            std::atol(kChunk);
        EXPECT_EQ(sums.lines, chunks);
        EXPECT_EQ(sums.interrupted, 0);
        int total_lines = 0;
        const Total total = grand_total(run.out, &total_lines);
        EXPECT_EQ(total_lines, 1);
        EXPECT_EQ(total.marked, sums.marked);
        EXPECT_EQ(total.skipped, sums.skipped);
        EXPECT_EQ(total.marked + total.skipped, good_);
        EXPECT_EQ(total.not_marked, 2);
        EXPECT_EQ(total.failed, 0);
        EXPECT_FALSE(fs::exists(path("slurm"))) << "the recipe left its folder slurm/";
        EXPECT_TRUE(queue_is_empty());
    }

    std::map<std::string, std::string> programs_;
    Recipe recipe_;
    pid_t munged_ = -1, slurmctld_ = -1, slurmd_ = -1;
};

// The array is cancelled, and the recipe interrupted, while batches are at work; the statuses
// say which chunks were interrupted, and the recipe run again runs only those and the ones that
// never started, and finishes the set.
TEST_F(SlurmRecipe, CancelledMidwayAndRunAgainFinishesTheSet) {
    make_photos(kPlain, kWidth);
    if (HasFatalFailure()) return;
    ASSERT_EQ(::setenv("TAVLOK_TEST_SLOW", "creep", 1), 0);
    ASSERT_EQ(::setenv("TASKS", "2", 1), 0);

    const pid_t shell = start_shell("/bin/sh", recipe_.code, folder_);
    ASSERT_GT(shell, 0);
    const bool at_work =
        wait_until([&] { return has_a_result(folder_) && batch_at_work(); }, 60);
    ::kill(shell, SIGTERM);
    wait_for_exit(shell);
    ToolRun cancel{-1, "", ""};
    ASSERT_EQ(run_host(programs_["scancel"], {"--user=root"}, folder_, &cancel), 0);
    EXPECT_EQ(cancel.exit_status, 0) << cancel.err;
    ASSERT_TRUE(wait_until([&] { return queue_is_empty(); }, 30)) << "the array did not end";
    ASSERT_TRUE(wait_until([&] { return !batch_at_work(); }, 30));
    SCOPED_TRACE("the recipe printed:\n" + read_text(path("report.txt")) +
                 "\nand on standard error:\n" + read_text(path("errors.txt")));
    ASSERT_TRUE(at_work) << "no batch was at work with a result in marked/";

    // Each task at work when the cancel came (its batch's stand-in got the signal) has the
    // status 143, and its batch, which got the signal itself, printed its summary with the
    // interrupt. The others' statuses are final or missing; whatever ended is whole.
    const std::map<int, int> signalled = counted_lines(path("signalled"));
    if (signalled.empty()) {
        GTEST_SKIP() << "every batch had ended when the cancel came (a loaded machine)";
    }
    // A batch whose stand-in got the signal can still finish its chunk before its own signal
    // reaches it (the stand-in lets it go on at full speed): then its status is final and its
    // summary whole, and the rerun leaves that chunk alone like any other finished one.
    int interrupted = 0;
    for (const auto& [task, times] : signalled) {
        const std::string n = std::to_string(task);
        const std::string status = read_text(path("slurm/status." + n));
        const std::string report = read_text(path("slurm/report." + n));
        if (status == "0\n" || status == "1\n") {
            EXPECT_EQ(report.find("; interrupted by "), std::string::npos) << "task " << n;
            continue;
        }
        EXPECT_EQ(status, "143\n") << "task " << n;
        // Its last photo may have been done just as the signal came: it says so, and ends by
        // the signal all the same.
        if (report.find("; all done when SIGTERM came") != std::string::npos) continue;
        ++interrupted;
        EXPECT_NE(report.find("; interrupted by SIGTERM;"), std::string::npos) << "task " << n;
    }
    if (interrupted == 0) {
        GTEST_SKIP() << "every signalled batch had finished its chunk first (a loaded machine)";
    }
    std::vector<int> final_chunks;
    const int chunks = std::atoi(read_text(path("slurm/chunks")).c_str());
    EXPECT_GT(chunks, 2);
    for (int i = 0; i < chunks; ++i) {
        const std::string status = read_text(path("slurm/status." + std::to_string(i)));
        if (status == "0\n" || status == "1\n") final_chunks.push_back(i);
    }
    EXPECT_LT(check_results_whole(), good_) << "the set was done before the cancel";

    ToolRun run{-1, "", ""};
    ASSERT_EQ(run_host("/bin/sh", {"-c", recipe_.code}, folder_, &run), 0);
    SCOPED_TRACE("run again, the recipe printed:\n" + run.out + "\nand on standard error:\n" +
                 run.err);
    check_finished(run);
    const std::map<int, int> attempts = counted_lines(path("attempts"));
    for (int chunk : final_chunks) {
        const auto found = attempts.find(chunk);
        EXPECT_EQ(found != attempts.end() ? found->second : 0, 1)
            << "chunk " << chunk << " was done, and run again";
    }
}

// A task whose batch is stopped at its start is killed at its time limit (one minute, the shortest Slurm
// takes, given by the environment over the task script's own); the recipe runs that task
// again, and only that one, and finishes the set in one run.
TEST_F(SlurmRecipe, ATaskKilledAtItsTimeLimitIsRunAgain) {
    make_photos(kPlain, kWidth);
    if (HasFatalFailure()) return;
    ASSERT_EQ(::setenv("TAVLOK_TEST_SLOW", "halt", 1), 0);
    ASSERT_EQ(::setenv("SBATCH_TIMELIMIT", "1", 1), 0);

    ToolRun run{-1, "", ""};
    ASSERT_EQ(run_host("/bin/sh", {"-c", recipe_.code}, folder_, &run), 0);
    SCOPED_TRACE("the recipe printed:\n" + run.out + "\nand on standard error:\n" + run.err);
    check_finished(run);
    EXPECT_EQ(read_text(path("signalled")), "0\n") << "task 0 was not ended by a signal";
    for (const auto& [chunk, times] : counted_lines(path("attempts"))) {
        EXPECT_EQ(times, chunk == 0 ? 2 : 1) << "chunk " << chunk;
    }
}

}  // namespace
