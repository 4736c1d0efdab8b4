// The batch guide's Slurm recipe, run as printed against a real one-node Slurm cluster on loopback
// that the tests share: munged with a key and socket of its own, slurmctld and slurmd in the
// foreground, on ports of their own, their files in a folder of their own. The cluster starts
// before the first test, and its daemons are stopped by their process ids after the last (and
// sent SIGTERM should the test program itself die first). Each test runs the recipe in a folder
// of its own, finds the queue empty and the node idle, and leaves them so: its jobs are cancelled
// when it ends, however it ends. The tests skip where Slurm cannot start: not root, or the
// packages missing.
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
#include <utility>
#include <vector>

#include "bmp_fixture.h"
#include "launch.h"
#include "recipe_folder.h"
#include "temp_folder.h"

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

// The shared cluster: its folder (keys, configuration, state, logs), the programs it takes, its
// daemons, and why the tests cannot use it, if they cannot.
struct Cluster {
    std::string home;
    std::map<std::string, std::string> programs;
    pid_t munged = -1, slurmctld = -1, slurmd = -1;
    std::string skip;   // a reason to skip: Slurm cannot run here
    std::string fault;  // a reason to fail: it should have started and did not
};

int slurm_tool(Cluster& cluster, const std::string& name, const std::vector<std::string>& args,
               ToolRun* run) {
    *run = ToolRun{-1, "", ""};
    return run_host(cluster.programs[name], args, cluster.home, run);
}

bool node_idle(Cluster& cluster) {
    ToolRun run{-1, "", ""};
    return slurm_tool(cluster, "sinfo", {"-h", "-o", "%t"}, &run) == 0 &&
           run.out.find("idle") != std::string::npos;
}

bool queue_is_empty(Cluster& cluster) {
    ToolRun run{-1, "", ""};
    return slurm_tool(cluster, "squeue", {"-h", "-o", "%i"}, &run) == 0 && run.out.empty();
}

// Writes the file `name` of the cluster's folder; false on failure.
bool write_cluster_file(const Cluster& cluster, const std::string& name, const Bytes& bytes) {
    return write_file(cluster.home + "/" + name, bytes);
}

// munged, slurmctld and slurmd, with the files of each in the cluster's folder; a skip with the
// daemons' logs when the node does not become idle within 30 seconds.
void start_cluster(Cluster* cluster) {
    if (::geteuid() != 0) {
        cluster->skip = "Slurm's daemons need root here";
        return;
    }
    for (const char* name : {"munged", "slurmctld", "slurmd", "sbatch", "squeue", "scancel",
                             "scontrol", "sinfo", "split", "awk"}) {
        cluster->programs[name] = program_path(name);
        if (cluster->programs[name].empty()) {
            cluster->skip = std::string(name) + " is not installed (Debian's packages munge, " +
                            "slurmctld, slurmd and slurm-client)";
            return;
        }
    }
    if (make_temp_folder("tavlok-slurm-", &cluster->home) != 0) {
        cluster->fault = "no folder for the cluster";
        return;
    }
    const std::string home = cluster->home;
    std::error_code ec;
    fs::create_directory(home + "/state", ec);
    fs::create_directory(home + "/spool", ec);
    Bytes key(1024);
    std::ifstream random("/dev/urandom", std::ios::binary);
    random.read(reinterpret_cast<char*>(key.data()), static_cast<std::streamsize>(key.size()));
    if (!random || !write_cluster_file(*cluster, "munge.key", key)) {
        cluster->fault = "no key for munged";
        return;
    }
    fs::permissions(home + "/munge.key", fs::perms::owner_read | fs::perms::owner_write, ec);
    char host_name[256] = {};
    int controller_port = 0, node_port = 0;
    if (::gethostname(host_name, sizeof host_name - 1) != 0 ||
        !free_ports(&controller_port, &node_port)) {
        cluster->fault = "no host name, or no free ports on loopback";
        return;
    }
    const std::string host = std::string(host_name).substr(0, std::string(host_name).find('.'));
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
        "PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP\n"
        "PartitionName=short Nodes=ALL Default=NO MaxTime=30 State=UP\n"
        "PartitionName=closed Nodes=ALL Default=NO MaxTime=INFINITE State=DOWN\n";
    if (!write_cluster_file(*cluster, "slurm.conf", Bytes(config.begin(), config.end())) ||
        ::setenv("SLURM_CONF", (home + "/slurm.conf").c_str(), 1) != 0) {
        cluster->fault = "no configuration for Slurm";
        return;
    }

    cluster->munged = start_daemon(
        {cluster->programs["munged"], "-F", "-f", "--socket=" + home + "/munge.socket",
         "--key-file=" + home + "/munge.key", "--log-file=" + home + "/munged.log",
         "--pid-file=" + home + "/munged.pid", "--seed-file=" + home + "/munged.seed"},
        home + "/munged.out");
    if (cluster->munged <= 0) {
        cluster->fault = "munged could not be started";
        return;
    }
    if (!wait_until([&] { return fs::exists(home + "/munge.socket"); }, 10)) {
        cluster->skip = "munged did not start:\n" + last_lines(home + "/munged.out");
        return;
    }
    cluster->slurmctld =
        start_daemon({cluster->programs["slurmctld"], "-D", "-c", "-i"}, home + "/slurmctld.out");
    cluster->slurmd =
        start_daemon({cluster->programs["slurmd"], "-D", "-N", host}, home + "/slurmd.out");
    if (cluster->slurmctld <= 0 || cluster->slurmd <= 0) {
        cluster->fault = "slurmctld or slurmd could not be started";
        return;
    }
    if (!wait_until([&] { return node_idle(*cluster); }, 30)) {
        cluster->skip = "Slurm's node did not become idle; slurmctld printed:\n" +
                        last_lines(home + "/slurmctld.out") + "\nslurmd printed:\n" +
                        last_lines(home + "/slurmd.out");
    }
}

// Every job of the cluster ends before its daemons do; then its folder goes.
void stop_cluster(Cluster* cluster) {
    if (cluster->slurmctld > 0) {
        ToolRun run{-1, "", ""};
        slurm_tool(*cluster, "scancel", {"--user=root"}, &run);
        wait_until([&] { return queue_is_empty(*cluster); }, 30);
    }
    stop_daemon(cluster->slurmd);
    stop_daemon(cluster->slurmctld);
    stop_daemon(cluster->munged);
    cluster->slurmd = cluster->slurmctld = cluster->munged = -1;
    ::unsetenv("SLURM_CONF");
    std::error_code ec;
    if (!cluster->home.empty()) fs::remove_all(cluster->home, ec);
}

// The variables of the environment that a test sets (its folder's, and the recipe's settings),
// put back as they were when it ends.
const char* const kTestVariables[] = {"PATH",  "HOME",  "PARALLEL_SSH", "TAVLOK_TEST_FOLDER",
                                      "CHUNK", "TASKS", "TAVLOK_TEST_SLOW", "CPUS",
                                      "TIME",  "PARTITION", "WAIT"};

struct SavedVariable {
    bool set;
    std::string value;
};

void save_variables(std::vector<SavedVariable>* saved) {
    saved->clear();
    for (const char* name : kTestVariables) {
        const char* value = std::getenv(name);
        saved->push_back(SavedVariable{value != nullptr, value != nullptr ? value : ""});
    }
}

void restore_variables(const std::vector<SavedVariable>& saved) {
    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i].set) {
            ::setenv(kTestVariables[i], saved[i].value.c_str(), 1);
        } else {
            ::unsetenv(kTestVariables[i]);
        }
    }
}

class SlurmRecipe : public BatchProgramRecipe {
protected:
    static void SetUpTestSuite() { start_cluster(&cluster_); }
    static void TearDownTestSuite() { stop_cluster(&cluster_); }

    void SetUp() override {
        save_variables(&saved_);
        BatchProgramRecipe::SetUp();
        if (HasFatalFailure()) return;
        if (!cluster_.fault.empty()) FAIL() << "Slurm's cluster did not start: " << cluster_.fault;
        if (!cluster_.skip.empty()) GTEST_SKIP() << cluster_.skip;
        // What an earlier test left has ended: no job in the queue, the node free.
        ASSERT_TRUE(wait_until([&] { return queue_is_empty(cluster_); }, 30))
            << "a job of an earlier test is still in the queue";
        ASSERT_TRUE(wait_until([&] { return node_idle(cluster_); }, 30))
            << "Slurm's node is not idle; slurmctld printed:\n"
            << last_lines(cluster_.home + "/slurmctld.out");
        find_recipe("slurm", Case{"slurm", "/bin/sh", ""}, &recipe_);
        if (HasFatalFailure()) return;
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
        // The test's jobs end with it, whether it finished them or not.
        if (cluster_.slurmctld > 0 && cluster_.skip.empty()) {
            ToolRun run{-1, "", ""};
            slurm_tool(cluster_, "scancel", {"--user=root"}, &run);
            EXPECT_TRUE(wait_until([&] { return queue_is_empty(cluster_); }, 30))
                << "the test's jobs did not leave the queue";
        }
        BatchProgramRecipe::TearDown();
        restore_variables(saved_);
    }

    int tool(const std::string& name, const std::vector<std::string>& args, ToolRun* run) {
        return slurm_tool(cluster_, name, args, run);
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

    // The whole set is done, as one local run of tavlok-batch --convert over photos/ does it:
    // the recipe ends with its status (1: a photo is not marked), the same results byte for byte
    // at the same paths, each photo's line once, a grand total that adds up the chunks' summaries
    // and counts what the local summary counts (a chunk run again after an interrupt counts the
    // photos it had done as skipped); nothing is left of the recipe's own files.
    void check_finished(const ToolRun& run) {
        EXPECT_EQ(run.exit_status, 1);
        check_report_and_inputs(run.out);
        EXPECT_EQ(check_results_whole(), good_);
        const Summaries sums = add_up_summaries(run.out);
        const long chunk = std::atol(std::getenv("CHUNK"));
        EXPECT_EQ(sums.lines, (good_ + not_marked_ + chunk - 1) / chunk);
        EXPECT_EQ(sums.interrupted, 0);
        int total_lines = 0;
        const Total total = grand_total(run.out, &total_lines);
        EXPECT_EQ(total_lines, 1);
        EXPECT_EQ(total.marked, sums.marked);
        EXPECT_EQ(total.skipped, sums.skipped);
        EXPECT_EQ(total.marked + total.skipped, good_);
        EXPECT_EQ(total.not_marked, not_marked_);
        EXPECT_EQ(total.failed, 0);
        EXPECT_FALSE(fs::exists(path("slurm"))) << "the recipe left its folder slurm/";
        EXPECT_TRUE(queue_is_empty(cluster_));
    }

    // Starts the recipe, and once a batch is at work with a result in marked/, interrupts it and
    // cancels the array. Each task at work when the cancel came (its batch's stand-in got the
    // signal) has the status 143, and its batch, which got the signal itself, printed its
    // summary with the interrupt. The others' statuses are final or missing; whatever ended is
    // whole. *lost says why no batch was interrupted, or is empty.
    void cancel_midway(std::string* lost) {
        lost->clear();
        const pid_t shell = start_shell("/bin/sh", recipe_.code, folder_);
        ASSERT_GT(shell, 0);
        const bool at_work =
            wait_until([&] { return has_a_result(folder_) && batch_at_work(); }, 60);
        ::kill(shell, SIGTERM);
        wait_for_exit(shell);
        ToolRun cancel{-1, "", ""};
        ASSERT_EQ(tool("scancel", {"--user=root"}, &cancel), 0);
        EXPECT_EQ(cancel.exit_status, 0) << cancel.err;
        ASSERT_TRUE(wait_until([&] { return queue_is_empty(cluster_); }, 30))
            << "the array did not end";
        ASSERT_TRUE(wait_until([&] { return !batch_at_work(); }, 30));
        SCOPED_TRACE("the recipe printed:\n" + read_text(path("report.txt")) +
                     "\nand on standard error:\n" + read_text(path("errors.txt")));
        ASSERT_TRUE(at_work) << "no batch was at work with a result in marked/";

        const std::map<int, int> signalled = counted_lines(path("signalled"));
        if (signalled.empty()) {
            *lost = "every batch had ended when the cancel came";
            return;
        }
        // A batch whose stand-in got the signal can still finish its chunk before its own
        // signal reaches it (the stand-in lets it go on at full speed): then its status is final
        // and its summary whole, and the rerun leaves that chunk alone like any other finished
        // one.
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
            // Its last photo may have been done just as the signal came: it says so, and ends
            // by the signal all the same.
            if (report.find("; all done when SIGTERM came") != std::string::npos) continue;
            ++interrupted;
            EXPECT_NE(report.find("; interrupted by SIGTERM;"), std::string::npos)
                << "task " << n << " printed:\n" << report;
        }
        if (interrupted == 0) *lost = "every signalled batch had finished its chunk first";
    }

    // What a run of the recipe left in the test's folder, and the stand-in's notes of it, are
    // gone: the next run starts as the first did.
    void forget_the_run() {
        std::error_code ec;
        for (const std::string& name : listing()) {
            if (name == "marked" || name == "slurm" || name == "attempts" || name == "signalled" ||
                name == "report.txt" || name == "errors.txt" || name.rfind("slowed.", 0) == 0) {
                fs::remove_all(path(name), ec);
            }
        }
    }

    static Cluster cluster_;
    std::vector<SavedVariable> saved_;
    Recipe recipe_;
};

Cluster SlurmRecipe::cluster_;

// The array is cancelled, and the recipe interrupted, while batches are at work; the statuses
// say which chunks were interrupted, and the recipe run again runs only those and the ones that
// never started, and finishes the set.
TEST_F(SlurmRecipe, CancelledMidwayAndRunAgainFinishesTheSet) {
    make_photos(kPlain, kWidth, Photos::converted);
    if (HasFatalFailure()) return;
    ASSERT_EQ(::setenv("TAVLOK_TEST_SLOW", "creep", 1), 0);
    ASSERT_EQ(::setenv("TASKS", "2", 1), 0);
    // On a loaded machine a batch can finish its chunk before the cancel reaches it: the
    // cancel is tried again from the start a few times.
    std::string lost;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) forget_the_run();
        cancel_midway(&lost);
        if (HasFatalFailure()) return;
        if (lost.empty()) break;
    }
    if (!lost.empty()) GTEST_SKIP() << lost << " (a loaded machine; tried 3 times)";
    std::vector<int> final_chunks;
    const int chunks = std::atoi(read_text(path("slurm/chunks")).c_str());
    EXPECT_GT(chunks, 2);
    for (int i = 0; i < chunks; ++i) {
        const std::string status = read_text(path("slurm/status." + std::to_string(i)));
        if (status == "0\n" || status == "1\n") final_chunks.push_back(i);
    }
    EXPECT_LT(check_results_whole(), good_) << "the set was done before the cancel";

    // Run again at full speed: the chunks that never started need not creep.
    ASSERT_EQ(::unsetenv("TAVLOK_TEST_SLOW"), 0);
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

// A task whose batch is stopped at its start is killed at its time limit; the recipe runs that
// task again, and only that one, and finishes the set in one run. Slurm's limits are whole
// minutes, and slurmctld looks for jobs past theirs every 30 seconds: the halted task's limit is
// cut to none left (0 minutes) once it runs, and the next of those looks ends it.
TEST_F(SlurmRecipe, ATaskKilledAtItsTimeLimitIsRunAgain) {
    make_photos(kPlain, kWidth, Photos::converted);
    if (HasFatalFailure()) return;
    ASSERT_EQ(::setenv("TAVLOK_TEST_SLOW", "halt", 1), 0);

    const pid_t shell = start_shell("/bin/sh", recipe_.code, folder_);
    ASSERT_GT(shell, 0);
    std::string job;
    const bool halted = wait_until(
        [&] {
            job = read_text(path("slurm/job"));
            return read_text(path("halted")) == "0\n" && !job.empty() && job.back() == '\n';
        },
        120);
    if (halted) job.pop_back();
    ToolRun update{-1, "", ""};
    const bool updated =
        halted &&
        tool("scontrol", {"update", "JobId=" + job + "_0", "TimeLimit=0"}, &update) == 0 &&
        update.exit_status == 0;
    if (!updated) {
        ::kill(shell, SIGTERM);
        wait_for_exit(shell);
    }
    ASSERT_TRUE(halted) << "task 0 did not start; the recipe printed:\n"
                        << read_text(path("report.txt")) << "\nand on standard error:\n"
                        << read_text(path("errors.txt"));
    ASSERT_TRUE(updated) << "scontrol printed:\n" << update.out << update.err;

    const int status = wait_for_exit(shell);
    const ToolRun run{status, read_text(path("report.txt")), read_text(path("errors.txt"))};
    SCOPED_TRACE("the recipe printed:\n" + run.out + "\nand on standard error:\n" + run.err);
    check_finished(run);
    const std::string log = read_text(cluster_.home + "/slurmctld.out");
    EXPECT_TRUE(log.find("Time limit exhausted for JobId=" + job + "_0(") != std::string::npos)
        << "slurmctld did not end task 0 at its time limit; it printed:\n"
        << last_lines(cluster_.home + "/slurmctld.out");
    EXPECT_EQ(read_text(path("signalled")), "0\n") << "task 0 was not ended by a signal";
    for (const auto& [chunk, times] : counted_lines(path("attempts"))) {
        EXPECT_EQ(times, chunk == 0 ? 2 : 1) << "chunk " << chunk;
    }
}

// A tree with one name in two folders, JPEG, PNG and BMP photos in any letter case, hidden files
// and folders, and a file of another kind: the recipe's chunks mark what one local walk of the
// tree marks, at the same paths (a JPEG or PNG comes back in its own format under its own name).
TEST_F(SlurmRecipe, ATreeOfEveryFormatIsMarkedAsOneLocalRunMarksIt) {
    make_photos(2, 200, Photos::tree);
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_EQ(::setenv("CHUNK", "5", 1), 0);
    ToolRun run{-1, "", ""};
    ASSERT_EQ(run_host("/bin/sh", {"-c", recipe_.code}, folder_, &run), 0);
    SCOPED_TRACE("the recipe printed:\n" + run.out + "\nand on standard error:\n" + run.err);
    check_finished(run);
    for (const char* result : {"2023/IMG_0060.bmp", "2024/IMG_0060.bmp", "2024/IMG_0061.jpg",
                               "2024/raw/IMG_0062.PNG", "2023/IMG_0063.JPEG"}) {
        EXPECT_TRUE(fs::exists(path(std::string("marked/") + result))) << result;
    }
}

// A task that no node of the partition can ever run is not submitted: the recipe says why in
// one line and ends with 2, long before its stated wait of an hour.
TEST_F(SlurmRecipe, ATaskNoNodeCanRunIsRefusedBeforeItIsSubmitted) {
    struct Refusal {
        const char* cpus;
        const char* time;
        const char* partition;
        const char* line;
    };
    const Refusal refusals[] = {
        {"32", "", "", "slurm: no node of partition test has 32 CPUs (at most 16): set CPUS=16"},
        {"", "60", "short", "slurm: the time limit 60 is above partition short's MaxTime "},
        {"", "", "nowhere", "slurm: no partition nowhere: nothing submitted"},
    };
    make_photos(2, 200);
    if (HasFatalFailure()) return;
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.line);
        for (const auto& [name, value] : {std::pair<const char*, const char*>{"CPUS", refusal.cpus},
                                          {"TIME", refusal.time},
                                          {"PARTITION", refusal.partition}}) {
            if (*value != 0) {
                ASSERT_EQ(::setenv(name, value, 1), 0);
            } else {
                ASSERT_EQ(::unsetenv(name), 0);
            }
        }
        const pid_t shell = start_shell("/bin/sh", recipe_.code, folder_);
        ASSERT_GT(shell, 0);
        int status = -1;
        const bool ended = wait_until(
            [&] { return ::waitpid(shell, &status, WNOHANG) == shell; }, 60);
        if (!ended) {
            ::kill(shell, SIGTERM);
            wait_for_exit(shell);
        }
        const std::string err = read_text(path("errors.txt"));
        ASSERT_TRUE(ended) << "the recipe went on; it printed:\n" << err;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
        EXPECT_NE(err.find(refusal.line), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(path("slurm"))) << "the recipe made its folder";
        EXPECT_TRUE(queue_is_empty(cluster_)) << "a job was submitted";
    }
}

// Tasks that wait and never run: a partition that takes jobs and starts none. As soon as Slurm
// has a reason and then once a minute the recipe says why they wait, and after WAIT (here 15 seconds, in Slurm's
// minutes:seconds) with none running it cancels the array and ends as an interrupted run does,
// every chunk named, its folder kept for a later run.
TEST_F(SlurmRecipe, TasksThatNeverRunAreCancelledAfterTheStatedWait) {
    make_photos(2, 200);
    if (HasFatalFailure()) return;
    ASSERT_EQ(::setenv("PARTITION", "closed", 1), 0);
    ASSERT_EQ(::setenv("WAIT", "0:15", 1), 0);
    ToolRun run{-1, "", ""};
    ASSERT_EQ(run_host("/bin/sh", {"-c", recipe_.code}, folder_, &run), 0);
    SCOPED_TRACE("the recipe printed:\n" + run.out + "\nand on standard error:\n" + run.err);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(count_at_line_starts(run.err, "slurm: job "), 2);
    EXPECT_NE(run.err.find(" wait: PartitionDown\n"), std::string::npos);
    EXPECT_NE(
        run.err.find(": no task ran in 15 s (WAIT=0:15); cancelled it, run this again later\n"),
        std::string::npos);
    EXPECT_EQ(count_at_line_starts(run.out, "slurm/chunk.0000: not finished (status none)"), 1);
    EXPECT_TRUE(fs::exists(path("slurm/chunks"))) << "the chunks were not kept";
    EXPECT_TRUE(wait_until([&] { return queue_is_empty(cluster_); }, 30))
        << "the array was not cancelled";
    EXPECT_EQ(files_below(path("marked")), std::vector<std::string>{});
}

}  // namespace

// A run in which any test was skipped counts as skipped (status 77) for ctest, which runs all
// the tests of this program as one: they share one cluster.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    if (status == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) return 77;
    return status;
}
