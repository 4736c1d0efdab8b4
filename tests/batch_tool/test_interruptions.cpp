// tavlok-batch under what interrupts a batch: SIGINT, SIGTERM and SIGKILL at many moments, two
// batches into one folder, a full disk, an output folder it cannot write into, a photo that
// changes while it is read; and its progress line on a terminal. These use POSIX processes,
// signals and mounts. The kills, interrupts and full disks take the streamed photos and, as
// further rows, pictures that --convert decodes or marks in their own format.
#include <gtest/gtest.h>

#ifdef _WIN32

TEST(BatchInterruptions, NeedPosixProcesses) {
    GTEST_SKIP() << "signals, terminals and mounts are tested on POSIX systems only";
}

#else

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#ifdef __linux__
#include <sched.h>
#endif
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "batch_test.h"
#include "bmp_fixture.h"
#include "child_process.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

const int kLargeFiles = 36;
// 3 MB each: large enough that a batch of them takes a while, small enough for a few seconds.
const int kLargeWidth = 1000;
const int kLargeHeight = 1000;

unsigned char logo_a_byte(int x, int y, int k) {
    return static_cast<unsigned char>((x * 53 + y * 29 + k * 97) % 256);
}

unsigned char logo_b_byte(int x, int y, int k) {
    return static_cast<unsigned char>(255 - (x * 13 + y * 71 + k * 5) % 256);
}

unsigned char photo_byte(int x, int y, int k) {
    return static_cast<unsigned char>(x * 7 + y * 3 + k * 101);
}

std::string large_name(int i) { return "large-" + std::to_string(i) + ".bmp"; }

// The pieces of `text` between its carriage returns: one more than it has of them.
std::vector<std::string> split_at_returns(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\r', start)) != std::string::npos; start = end + 1) {
        pieces.push_back(text.substr(start, end - start));
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// The photo sets the tests of a batch's interruptions take: the tavlok-ready BMPs that the batch
// streams, and two sets made by ImageMagick's convert for --convert, whose results go through the
// same temporaries: JPEGs alternating with BMPs of a version-5 header (decoded first), and JPEGs
// alternating with PNGs, every one marked in its own format. `odd` is the extension of the odd
// photos of a --convert set ("" for the streamed one); `index` the set's place in MadeSet's table.
struct PhotoSet {
    const char* name;
    const char* odd;
    std::size_t index;
};

const PhotoSet kPhotoSets[] = {{"streamed", "", 0}, {"converted", "bmp", 1},
                               {"own_format", "png", 2}};
const std::size_t kSetCount = sizeof kPhotoSets / sizeof kPhotoSets[0];

// A row's name where a failure shows its parameter.
void PrintTo(const PhotoSet& set, std::ostream* os) { *os << set.name; }

// A set as made for the tests: its photos' names (in photos/), its results' names, and the hash
// of the expected result of each under logo "a" and "b"; `unavailable` says why a set could not
// be made here.
struct MadeSet {
    bool tried = false;
    std::string unavailable;
    std::string photos;
    std::string expected;
    std::vector<std::string> inputs;
    std::vector<std::string> results;
    std::vector<std::size_t> hashes[2];
    // The hash of each photo as made: a batch reads its photos and never writes them.
    std::vector<std::size_t> photo_hashes;
};

}  // namespace

// A set of large photos made once for all these tests, with tavlok's result for each under two
// logos: a small one (most of each photo goes by the in-kernel copy) and one covering the whole
// photo (every byte goes through the blend). The tests that take a photo set (TEST_P) make the
// --convert set on first use, its expected results from one whole uninterrupted --convert run.
class LargeBatch : public BatchTest, public ::testing::WithParamInterface<PhotoSet> {
protected:
    static void SetUpTestSuite() {
        // In memory where the system has a tmpfs for it: these tests write and remove a few GB.
        const char* tmpdir = std::getenv("TMPDIR");
        saved_tmpdir_ = tmpdir != nullptr ? tmpdir : "";
        had_tmpdir_ = tmpdir != nullptr;
        std::error_code ec;
        if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) {
            ::setenv("TMPDIR", "/dev/shm", 1);
        }
        ASSERT_EQ(make_temp_folder("tavlok-batch-large-", &set_), 0);
        write_file(set_ + "/logo-a.bmp", make_bmp24(300, 200, 0, logo_a_byte));
        write_file(set_ + "/logo-b.bmp", make_bmp24(kLargeWidth, kLargeHeight, 0, logo_b_byte));
        MadeSet& streamed = sets_[0];
        streamed.tried = true;
        streamed.photos = set_ + "/photos/";
        streamed.expected = set_ + "/tavlok/";
        fs::create_directory(set_ + "/photos");
        fs::create_directory(set_ + "/tavlok");
        for (int i = 0; i < kLargeFiles; ++i) {
            const Bytes photo = large_photo(i);
            write_file(set_ + "/photos/" + large_name(i), photo);
            streamed.photo_hashes.push_back(content_hash(photo));
            streamed.inputs.push_back(large_name(i));
            streamed.results.push_back(large_name(i));
            for (const char* logo : {"a", "b"}) {
                ToolRun run{-1, "", ""};
                const std::string result = "tavlok/" + std::string(logo) + "-" + large_name(i);
                ASSERT_EQ(run_built("tavlok", {"-fi1c", "photos/" + large_name(i), "-fi2c",
                                               "logo-" + std::string(logo) + ".bmp", "-foc",
                                               result, "-typl", "0"}, set_, &run), 0);
                Bytes bytes;
                ASSERT_TRUE(read_file(set_ + "/" + result, &bytes));
                streamed.hashes[logo[0] - 'a'].push_back(content_hash(bytes));
            }
        }
    }

    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(set_, ec);
        for (MadeSet& made : sets_) made = MadeSet();
        if (had_tmpdir_) {
            ::setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

    // Photo i of the streamed set: each its own.
    static Bytes large_photo(int i) {
        Bytes photo = make_bmp24(kLargeWidth, kLargeHeight, 0, photo_byte);
        photo[100 + static_cast<std::size_t>(i)] ^= 0x5A;
        return photo;
    }

    // A --convert set: photo i written by convert from streamed photo i, a JPEG for even i (its
    // result a JPEG), for odd i a picture of the set's odd extension (its result of that format:
    // a BMP with a version-5 header is convert's own BMP, a PNG is marked as a PNG); the expected
    // results are those of one whole --convert run with each logo. Returns why it cannot be
    // made, or "".
    static std::string make_converted_set(const PhotoSet& set) {
#ifndef TAVLOK_HAS_DECODER
        (void)set;
        return "this build has no decoder for --convert";
#else
        if (std::system("command -v convert >/dev/null 2>&1") != 0) {
            return "ImageMagick's convert is not installed";
        }
        MadeSet& made = sets_[set.index];
        const std::string odd = set.odd;
        made.photos = set_ + "/" + set.name + "-photos/";
        made.expected = set_ + "/" + set.name + "-";
        fs::create_directory(made.photos);
        std::string script = "cd '" + made.photos + "' && for i in";
        for (int i = 0; i < kLargeFiles; ++i) {
            const std::string stem = "large-" + std::to_string(i);
            made.inputs.push_back(stem + (i % 2 == 0 ? ".jpg" : "." + odd));
            made.results.push_back(stem + (i % 2 == 0 ? ".jpg" : "." + odd));
            script += " " + std::to_string(i);
        }
        // Four writers at a time: the set is made in about a second.
        script += "; do if [ $((i % 2)) = 0 ]; then"
                  " convert ../photos/large-$i.bmp -quality 90 large-$i.jpg &"
                  " else convert ../photos/large-$i.bmp large-$i." + odd + " & fi;"
                  " if [ $((i % 4)) = 3 ]; then wait; fi; done; wait";
        if (std::system(script.c_str()) != 0) return "convert did not write the set";
        for (const std::string& input : made.inputs) {
            Bytes bytes;
            if (!read_file(made.photos + input, &bytes)) return "no photo " + input;
            made.photo_hashes.push_back(content_hash(bytes));
        }
        for (const char logo : {'a', 'b'}) {
            const std::string out = made.expected + std::string(1, logo);
            fs::create_directory(out);
            std::vector<std::string> args{"-s", set_ + "/logo-" + std::string(1, logo) + ".bmp",
                                          "-o", out, "--convert"};
            for (const std::string& input : made.inputs) args.push_back(made.photos + input);
            ToolRun run{-1, "", ""};
            if (run_built(batch_program(), args, set_, &run) != 0 ||
                run.exit_status != 0 ||
                summary_line(run.out).rfind("tavlok-batch: " + std::to_string(kLargeFiles) +
                                            " marked, 0 not marked, 0 failed", 0) != 0 ||
                run.out.find(std::to_string(kLargeFiles) + " of them converted") ==
                    std::string::npos) {
                return "the uninterrupted --convert run did not mark the set: " + run.out +
                       run.err;
            }
            for (const std::string& result : made.results) {
                Bytes bytes;
                if (!read_file(out + "/" + result, &bytes)) return "no result " + result;
                made.hashes[logo - 'a'].push_back(content_hash(bytes));
            }
        }
        return "";
#endif
    }

    // Takes the photo set of this test's row, made on first use; returns why it cannot be
    // taken here, or "".
    std::string take_set() {
        const std::size_t which = GetParam().index;
        MadeSet& made = sets_[which];
        if (!made.tried) {
            made.tried = true;
            made.unavailable = make_converted_set(GetParam());
        }
        if (!made.unavailable.empty()) return "the " + std::string(GetParam().name) +
                                              " set: " + made.unavailable;
        set_index_ = which;
        return "";
    }

    const MadeSet& photo_set() const { return sets_[set_index_]; }

    // The folder `name` in the test's folder, made empty.
    void empty_folder(const std::string& name) const {
        std::error_code ec;
        fs::remove_all(path(name), ec);
        fs::create_directory(path(name));
    }

    // The batch's words for the first `count` photos of the set with logo "a" or "b" into
    // `out`.
    std::vector<std::string> words(const std::string& out, char logo, int count,
                                   const std::vector<std::string>& options) const {
        std::vector<std::string> args{"-s", set_ + "/logo-" + std::string(1, logo) + ".bmp",
                                      "-o", out};
        if (set_index_ != 0) args.push_back("--convert");
        args.insert(args.end(), options.begin(), options.end());
        for (int i = 0; i < count; ++i) args.push_back(input_path(i));
        return args;
    }

    std::string input_path(int i) const {
        return photo_set().photos + photo_set().inputs[static_cast<std::size_t>(i)];
    }

    std::string result_name(int i) const {
        return photo_set().results[static_cast<std::size_t>(i)];
    }

    // How many of the first `count` results in `out` exist; every one that does is the
    // expected result with one of the logos in `logos`. *of_first_logo, when given, counts those
    // of the first.
    int results_present(const std::string& out, int count, const std::string& logos,
                        int* of_first_logo = nullptr) const {
        int present = 0;
        if (of_first_logo != nullptr) *of_first_logo = 0;
        std::error_code ec;
        for (int i = 0; i < count; ++i) {
            const std::string name = out + "/" + result_name(i);
            if (!fs::exists(path(name), ec)) continue;
            ++present;
            const Bytes got = get(name);
            const std::size_t got_hash = content_hash(got);
            const auto hash_of = [&](char logo) {
                return photo_set().hashes[logo - 'a'][static_cast<std::size_t>(i)];
            };
            if (of_first_logo != nullptr && got_hash == hash_of(logos[0])) ++*of_first_logo;
            bool matches = false;
            for (char logo : logos) matches = matches || got_hash == hash_of(logo);
            if (!matches) {
                Bytes want;
                read_file(expected_path(logos[0], i), &want);
                expect_same_bytes(got, want, name + " against the expected result");
            }
        }
        return present;
    }

    // A failure for each of the set's photos that differs from what it was when made.
    void expect_photos_untouched() const {
        for (std::size_t i = 0; i < photo_set().inputs.size(); ++i) {
            Bytes bytes;
            const std::string photo = photo_set().photos + photo_set().inputs[i];
            EXPECT_TRUE(read_file(photo, &bytes) &&
                        content_hash(bytes) == photo_set().photo_hashes[i]) << photo << " changed";
        }
    }

    std::string expected_path(char logo, int i) const {
        if (set_index_ != 0) return photo_set().expected + std::string(1, logo) + "/" +
                                    result_name(i);
        return photo_set().expected + std::string(1, logo) + "-" + result_name(i);
    }

    // Results are told apart by a hash of their bytes, so that the test keeps no copy of them (a
    // large test process is slow to fork); a result that differs is compared byte for byte.
    static std::size_t content_hash(const Bytes& bytes) {
        return std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

    ToolRun run_child(const std::vector<std::string>& args, int* signal_number,
                      bool error_on_terminal = false) const {
        ToolRun run{-1, "", ""};
        Child child;
        EXPECT_EQ(start_child(batch_program(), args, folder_, ChildOptions{"", error_on_terminal},
                              &child), 0);
        EXPECT_EQ(finish_child(&child, &run, signal_number), 0);
        return run;
    }

    // The set of this test: the streamed one unless its row takes another.
    std::size_t set_index_ = 0;

    static std::string set_;
    static MadeSet sets_[kSetCount];
    static std::string saved_tmpdir_;
    static bool had_tmpdir_;
};

std::string LargeBatch::set_;
std::string LargeBatch::saved_tmpdir_;
bool LargeBatch::had_tmpdir_ = false;
MadeSet LargeBatch::sets_[kSetCount];

// Named "LargeBatch.TEST/SET", so that every row is a test of the suite LargeBatch.
INSTANTIATE_TEST_SUITE_P(, LargeBatch, ::testing::ValuesIn(kPhotoSets),
                         [](const ::testing::TestParamInfo<PhotoSet>& row) {
                             return std::string(row.param.name);
                         });

// Kills at random moments of a batch, into an empty folder and into one that holds the results
// of another logo: after each, every file under a final name is whole, tavlok's result with the
// one logo or the other; after SIGINT, SIGTERM and SIGHUP no temporary is left, the status says the
// signal and the summary counts what was marked; a rerun completes the set (with -k where the
// folder was empty) and clears what SIGKILL left.
TEST_P(LargeBatch, KillsAtManyPointsThenRerun) {
    const std::string unavailable = take_set();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    // How long a whole batch takes here sets the range of the moments.
    fs::create_directory(path("whole"));
    const auto start = std::chrono::steady_clock::now();
    int signal_number = 0;
    const ToolRun whole = run_child(words("whole", 'a', kLargeFiles, {"-j", "2"}), &signal_number);
    const auto whole_us = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(whole.exit_status, 0) << whole.out << whole.err;
    EXPECT_EQ(results_present("whole", kLargeFiles, "a"), kLargeFiles);
    std::error_code ec;
    fs::remove_all(path("whole"), ec);

    // And how long a start alone takes: the moments begin halfway into it.
    const auto version_start = std::chrono::steady_clock::now();
    batch({"--version"});
    const long start_us = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now() - version_start).count());
    std::mt19937 random(14);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGKILL};
    const char* const names[] = {"SIGINT", "SIGTERM", "SIGHUP", "SIGKILL"};
    int killed_while_starting = 0;
    for (int round = 0; round < 16; ++round) {
        const int which = round % 4;
        const long delay_us =
            start_us / 2 + static_cast<long>(random() % static_cast<unsigned long>(whole_us + 1));
        SCOPED_TRACE(std::string(names[which]) + " after " + std::to_string(delay_us) + " us");
        const bool replacing = round / 4 % 2 == 1;
        SCOPED_TRACE(replacing ? "replacing results" : "into an empty folder");
        const std::string out = "kill-" + std::to_string(round);
        fs::create_directory(path(out));
        if (replacing) {
            for (int i = 0; i < kLargeFiles; ++i) {
                fs::copy_file(expected_path('b', i), path(out + "/" + result_name(i)));
            }
        }
        Child child;
        ASSERT_EQ(start_child(batch_program(), words(out, 'a', kLargeFiles, {"-j", "2"}), folder_,
                              ChildOptions{"", false}, &child), 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
        ::kill(child.pid, signals[which]);
        ToolRun run{-1, "", ""};
        ASSERT_EQ(finish_child(&child, &run, &signal_number), 0);

        int marked = 0;
        const int present = results_present(out, kLargeFiles, "ab", &marked);
        EXPECT_EQ(present, replacing ? kLargeFiles : marked);
        expect_photos_untouched();
        const bool finished = run.exit_status == 0;
        if (!finished) {
            EXPECT_EQ(signal_number, signals[which]) << run.out << run.err;
        }
        const std::string summary = summary_line(run.out);
        if (signals[which] != SIGKILL) {
            EXPECT_TRUE(temporaries(out).empty());
        }
        if (signals[which] != SIGKILL && (finished || !summary.empty())) {
            EXPECT_EQ(summary.rfind("tavlok-batch: " + std::to_string(marked) + " marked, "
                                    "0 not marked, 0 failed, 0 skipped", 0), 0u)
                << "status " << run.exit_status << ", signal " << signal_number << ": " << run.out
                << run.err;
            // The counts add up to the inputs, naming those never started, and say what next.
            EXPECT_EQ(summary_total(summary), kLargeFiles) << summary;
            // A signal after the last photo interrupted nothing, and the summary says so.
            const std::string said = marked == kLargeFiles
                                         ? std::string("; all done when ") + names[which] + " came"
                                         : std::string("; interrupted by ") + names[which];
            if (!finished) {
                EXPECT_NE(summary.find(said), std::string::npos) << summary;
            }
            if (marked < kLargeFiles) {
                EXPECT_NE(summary.find(", " + std::to_string(kLargeFiles - marked) +
                                       " not started;"), std::string::npos) << summary;
                EXPECT_NE(summary.find("; run again with -k to finish"), std::string::npos)
                    << summary;
            }
        } else if (signals[which] != SIGKILL) {
            // Killed while starting, before its handler was there: then nothing was begun.
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(marked, 0);
            ++killed_while_starting;
        }
        const ToolRun rerun = batch(words(out, 'a', kLargeFiles, {replacing ? "-j2" : "-k"}));
        EXPECT_EQ(rerun.exit_status, 0) << rerun.out << rerun.err;
        // -k keeps what was marked. A SIGKILL can come between a result's name and its entry in
        // the record, one photo a worker at most: such a result is made again.
        const int unrecorded = signals[which] == SIGKILL && !replacing ? std::min(marked, 2) : 0;
        long rerun_marked = -1;
        long skipped = -1;
        EXPECT_EQ(std::sscanf(summary_line(rerun.out).c_str(), "tavlok-batch: %ld marked, 0 not "
                              "marked, 0 failed, %ld skipped", &rerun_marked, &skipped), 2)
            << rerun.out;
        EXPECT_EQ(rerun_marked + skipped, kLargeFiles) << rerun.out;
        EXPECT_LE(skipped, replacing ? 0 : marked) << rerun.out;
        EXPECT_GE(skipped, (replacing ? 0 : marked) - unrecorded) << rerun.out;
        EXPECT_EQ(results_present(out, kLargeFiles, "a"), kLargeFiles);
        EXPECT_TRUE(temporaries(out).empty());
        fs::remove_all(path(out), ec);
    }
    // Most kills are meant to land while the batch works; where the start took much longer
    // than the one measured (a loaded machine), too many came before it worked.
    if (killed_while_starting > 5) {
        GTEST_SKIP() << killed_while_starting << " of 16 kills came while the batch was starting "
                     << "(a loaded machine): the kills while it works are too few";
    }
}

// How many times a test whose signal or removal must land while the batch still works starts
// the batch again when it finished first; then it skips.
const int kSetupTries = 4;

// The results of the first photos, once the batch has written them: whether one came before it
// ended (then the batch is well into its work), within a generous bound.
bool first_result_appears(const std::string& result, pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::error_code ec;
    while (std::chrono::steady_clock::now() < until) {
        if (fs::exists(result, ec)) return true;
        if (has_ended(pid)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Stop signals that were ignored when the batch started (nohup, trap '' HUP, the SIGINT of a
// non-interactive shell's background job) stay ignored: the batch completes the set.
TEST_P(LargeBatch, IgnoredStopSignalsStayIgnored) {
    const std::string unavailable = take_set();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    for (int attempt = 0; attempt < kSetupTries; ++attempt) {
        empty_folder("out");
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction old_hup = {};
        struct sigaction old_int = {};
        ::sigaction(SIGHUP, &ignore, &old_hup);
        ::sigaction(SIGINT, &ignore, &old_int);
        Child child;
        const int started = start_child(batch_program(),
                                        words("out", 'a', kLargeFiles, {"-j", "1"}), folder_,
                                        ChildOptions{"", false}, &child);
        ::sigaction(SIGHUP, &old_hup, nullptr);
        ::sigaction(SIGINT, &old_int, nullptr);
        ASSERT_EQ(started, 0);
        bool reached = first_result_appears(path("out/" + result_name(0)), child.pid);
        if (reached) {
            ::kill(child.pid, SIGHUP);
            ::kill(child.pid, SIGINT);
            // Not yet ended after both were sent: both reached the running batch.
            reached = !has_ended(child.pid);
        }
        ToolRun run{-1, "", ""};
        int signal_number = 0;
        ASSERT_EQ(finish_child(&child, &run, &signal_number), 0);
        // Ended of itself before the signals were known to reach it: the premise is not there.
        // Any other end is judged, since a batch that the signals stopped ends at once.
        if (!reached && signal_number == 0 && run.exit_status == 0) continue;
        EXPECT_EQ(signal_number, 0);
        EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
        EXPECT_EQ(results_present("out", kLargeFiles, "a"), kLargeFiles);
        expect_photos_untouched();
        return;
    }
    GTEST_SKIP() << "in " << kSetupTries << " runs the batch ended before the signals were known "
                 << "to reach it (a loaded machine)";
}

// SIGKILL, or SIGTERM with SIGKILL 10 ms after it, in the middle of a batch; a rerun at once,
// while the killed batch is still a zombie that nothing has collected, removes whatever the
// killed one left and completes the set. Each result is whole at every moment.
TEST_P(LargeBatch, RerunWhileTheKilledBatchIsAZombie) {
    const std::string unavailable = take_set();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    const struct {
        const char* what;
        bool term_first;
    } cases[] = {{"SIGKILL", false}, {"SIGTERM, SIGKILL 10 ms later", true}};
    std::string not_set_up;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool tested = false;
        for (int attempt = 0; attempt < kSetupTries && !tested; ++attempt) {
            empty_folder("out");
            Child child;
            ASSERT_EQ(start_child(batch_program(), words("out", 'a', kLargeFiles, {"-j", "4"}),
                                  folder_, ChildOptions{"", false}, &child), 0);
            const bool working = first_result_appears(path("out/" + result_name(0)), child.pid);
            if (working && c.term_first) {
                ::kill(child.pid, SIGTERM);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ::kill(child.pid, SIGKILL);
            // Ended, but not collected.
            siginfo_t info = {};
            ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT);
            const int present = results_present("out", kLargeFiles, "a");
            // Killed by a signal with photos left: what the rerun must finish is there.
            tested = working && info.si_code != CLD_EXITED && present < kLargeFiles;
            ToolRun rerun{-1, "", ""};
            if (tested) rerun = batch(words("out", 'a', kLargeFiles, {"-k"}));
            ToolRun run{-1, "", ""};
            int signal_number = 0;
            ASSERT_EQ(finish_child(&child, &run, &signal_number), 0);
            if (!tested) continue;
            EXPECT_EQ(rerun.exit_status, 0) << rerun.out << rerun.err;
            EXPECT_TRUE(temporaries("out").empty());
            EXPECT_EQ(results_present("out", kLargeFiles, "a"), kLargeFiles);
            expect_photos_untouched();
        }
        if (!tested) not_set_up += std::string(not_set_up.empty() ? "" : ", ") + c.what;
    }
    if (!not_set_up.empty()) {
        GTEST_SKIP() << not_set_up << ": in " << kSetupTries << " runs the batch had marked every "
                     << "photo before it was killed (a loaded machine)";
    }
}

// An output folder removed while the batch works stops the run as a full disk does: a line or
// two for the photos in progress, not one for every photo left, and the summary says why.
TEST_P(LargeBatch, RemovedOutputFolderStopsTheRun) {
    const std::string unavailable = take_set();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    const std::string all_marked = "tavlok-batch: " + std::to_string(kLargeFiles) +
                                   " marked, 0 not marked, 0 failed";
    for (int attempt = 0; attempt < kSetupTries; ++attempt) {
        empty_folder("out");
        Child child;
        // The logo that covers every byte, on one thread: the slowest batch of the set.
        ASSERT_EQ(start_child(batch_program(), words("out", 'b', kLargeFiles, {"-j", "1"}),
                              folder_, ChildOptions{"", false}, &child), 0);
        if (first_result_appears(path("out/" + result_name(0)), child.pid)) {
            // The folder cannot go while the batch puts a result into it (not empty): again
            // until it has gone, or the batch has.
            std::error_code ec;
            for (int i = 0; i < 1000 && fs::exists(path("out"), ec); ++i) {
                fs::remove_all(path("out"), ec);
            }
        }
        ToolRun run{-1, "", ""};
        int signal_number = 0;
        ASSERT_EQ(finish_child(&child, &run, &signal_number), 0);
        // Every photo marked: the batch was done before its folder went.
        if (run.exit_status == 0 && summary_line(run.out).rfind(all_marked, 0) == 0) continue;
        EXPECT_EQ(run.exit_status, 1) << run.out;
        EXPECT_LE(text_lines(run.out).size(), 4u) << run.out;
        EXPECT_NE(summary_line(run.out).find("; stopped: "), std::string::npos) << run.out;
        expect_photos_untouched();
        return;
    }
    GTEST_SKIP() << "in " << kSetupTries << " runs the batch had marked every photo before its "
                 << "folder was removed (a loaded machine)";
}

// Two batches at once into one folder, with different logos: every result is whole, one or the
// other logo's, and no temporary is left.
TEST_F(LargeBatch, TwoBatchesIntoOneFolder) {
    const int kCount = 12;
    fs::create_directory(path("shared"));
    Child first;
    Child second;
    ASSERT_EQ(start_child(batch_program(), words("shared", 'a', kCount, {"-j", "2"}), folder_,
                          ChildOptions{"", false}, &first), 0);
    ASSERT_EQ(start_child(batch_program(), words("shared", 'b', kCount, {"-j", "2"}), folder_,
                          ChildOptions{"", false}, &second), 0);
    for (Child* child : {&first, &second}) {
        ToolRun run{-1, "", ""};
        int signal_number = 0;
        ASSERT_EQ(finish_child(child, &run, &signal_number), 0);
        EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
        EXPECT_EQ(summary_line(run.out).rfind("tavlok-batch: 12 marked, 0 not marked", 0), 0u);
    }
    EXPECT_EQ(results_present("shared", kCount, "ab"), kCount);
    EXPECT_TRUE(temporaries("shared").empty());
}

namespace {

// A small tmpfs mounted for one test and unmounted when it ends.
struct Mount {
    std::string target;
    bool mounted = false;
    ~Mount() {
        if (mounted) ::umount2(target.c_str(), MNT_DETACH);
    }
};

}  // namespace

// A full disk stops new work: the file that hit it is not written, no later file is started,
// the summary says so, nothing partial or temporary is left and the photos are untouched. The
// disk holds a tenth of the set's results, met a few photos into a batch on two threads; or, on
// one thread, the results of the photos before a chosen one and half of that one's, so that a
// photo of each kind of the set (even and odd) meets it.
TEST_P(LargeBatch, FullDiskStopsNewWork) {
    const std::string unavailable = take_set();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    const std::uintmax_t kPage = 4096;
    std::vector<std::uintmax_t> pages;
    std::uintmax_t all_pages = 0;
    for (int i = 0; i < kLargeFiles; ++i) {
        std::error_code ec;
        pages.push_back((fs::file_size(expected_path('a', i), ec) + kPage - 1) / kPage);
        ASSERT_FALSE(ec) << expected_path('a', i) << ": " << ec.message();
        all_pages += pages.back();
    }
#ifdef __linux__
    // In a mount namespace of this test process's own, so that the small file systems go with
    // the process however the test ends (a timeout's kill too).
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "no mount namespace of this test's own: " << std::strerror(errno);
    }
#endif
    // Room for the record of what was marked besides the results.
    const std::uintmax_t kRecordPages = 4;
    const struct {
        const char* what;
        int meets;  // the photo that meets the full disk, -1 for any
        const char* threads;
    } cases[] = {
        {"a tenth of the results, two threads", -1, "2"},
        {"an even photo meets it, one thread", 4, "1"},
        {"an odd photo meets it, one thread", 5, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::uintmax_t room = all_pages / 10 + 1;
        if (c.meets >= 0) {
            const std::size_t meets = static_cast<std::size_t>(c.meets);
            if (pages[meets] < 2 * kRecordPages) {
                GTEST_SKIP() << "result " << c.meets << " (" << pages[meets] << " pages) is too small for the disk to fill in it";
            }
            room = kRecordPages + pages[meets] / 2;
            for (std::size_t i = 0; i < meets; ++i) room += pages[i];
        }
        const std::string out = std::string("small-") + c.threads + "-" + std::to_string(c.meets);
        Mount small{path(out), false};
        fs::create_directory(small.target);
        const std::string size = "size=" + std::to_string(room * kPage);
        if (::mount("tmpfs", small.target.c_str(), "tmpfs", 0, size.c_str()) != 0) {
            GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
        }
        small.mounted = true;
        int signal_number = 0;
        const ToolRun run = run_child(words(out, 'a', kLargeFiles, {"-j", c.threads}),
                                      &signal_number);
        EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
        const std::string summary = summary_line(run.out);
        EXPECT_NE(summary.find("; stopped: disk full"), std::string::npos) << run.out;
        EXPECT_EQ(summary_total(summary), kLargeFiles) << summary;
        EXPECT_NE(summary.find(" not started; "), std::string::npos) << summary;
        EXPECT_NE(summary.find("; free some space, then run again with -k to finish"),
                  std::string::npos) << summary;
        const std::string failed = ": not written: write failed: " +
                                   std::string(std::strerror(ENOSPC));
        const int present = results_present(out, kLargeFiles, "a");
        if (c.meets >= 0) {
            EXPECT_NE(run.out.find(input_path(c.meets) + failed), std::string::npos) << run.out;
            EXPECT_EQ(present, c.meets) << run.out;
        } else {
            EXPECT_NE(run.out.find(failed), std::string::npos) << run.out;
            EXPECT_GE(present, 1);
        }
        // Marked and failed together (the lines less the summary and the block of causes): far
        // fewer than the batch, since new work stopped.
        EXPECT_LT(static_cast<int>(text_lines(run.out).size()) - 2 + present, kLargeFiles / 2)
            << run.out;
        EXPECT_TRUE(temporaries(out).empty());
        expect_photos_untouched();
    }
}

// Photos and results on one small filesystem: the in-kernel copy meets the full disk, which
// stops new work as a failed write does.
TEST_F(LargeBatch, FullDiskUnderTheInKernelCopy) {
    Mount small{path("small"), false};
    fs::create_directory(small.target);
    if (::mount("tmpfs", small.target.c_str(), "tmpfs", 0, "size=40m") != 0) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    }
    small.mounted = true;
    fs::create_directory(small.target + "/photos");
    fs::create_directory(small.target + "/out");
    // One thread, so that the first result has the room to itself.
    std::vector<std::string> args{"-s", set_ + "/logo-a.bmp", "-o", "small/out", "-j", "1"};
    std::error_code ec;
    // 12 photos of 3 MB fill 36 of the 40 MB: the second result does not fit.
    for (int i = 0; i < 12; ++i) {
        fs::copy_file(set_ + "/photos/" + large_name(i), small.target + "/photos/" +
                      large_name(i), ec);
        ASSERT_FALSE(ec) << ec.message();
        args.push_back("small/photos/" + large_name(i));
    }
    const ToolRun run = batch(args);
    EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
    EXPECT_NE(summary_line(run.out).find("; stopped: disk full"), std::string::npos) << run.out;
    EXPECT_LT(text_lines(run.out).size(), 6u) << run.out;
    EXPECT_TRUE(temporaries("small/out").empty());
    EXPECT_GE(results_present("small/out", 12, "a"), 1);
}

// An output folder the batch cannot create files in stops it before it starts.
TEST_F(LargeBatch, UnwritableOutputFolder) {
    Mount readonly{path("readonly"), false};
    fs::create_directory(readonly.target);
    if (::geteuid() == 0) {
        // Permissions do not stop root: a read-only filesystem does.
        if (::mount("tmpfs", readonly.target.c_str(), "tmpfs", MS_RDONLY, "size=1m") != 0) {
            GTEST_SKIP() << "a read-only tmpfs cannot be mounted here: " << std::strerror(errno);
        }
        readonly.mounted = true;
    } else {
        ASSERT_EQ(::chmod(readonly.target.c_str(), 0555), 0);
    }
    const ToolRun run = batch(words("readonly", 'a', 2, {}));
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("cannot write into the output folder " + readonly.target.substr(
                               folder_.size() + 1)), std::string::npos) << run.err;
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(readonly.target, ec));
    ::chmod(readonly.target.c_str(), 0755);
}

namespace {

// One draw of the progress line, "N/36 files, R.R MB/s" with ", S s left" after it or not.
struct ProgressDraw {
    long done = 0;
    std::string rate;
    bool time_left = false;
};

// The digits at `*at` in `text`, taken; false when there are none.
bool take_digits(const std::string& text, std::size_t* at, std::string* digits) {
    const std::size_t start = *at;
    while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9') ++*at;
    *digits = text.substr(start, *at - start);
    return !digits->empty();
}

bool take_text(const std::string& text, std::size_t* at, const std::string& expected) {
    if (text.compare(*at, expected.size(), expected) != 0) return false;
    *at += expected.size();
    return true;
}

// Whether `line` is one whole draw, read into `draw`.
bool read_progress_draw(const std::string& line, ProgressDraw* draw) {
    std::size_t at = 0;
    std::string done, whole, tenths, seconds;
    if (!take_digits(line, &at, &done) || !take_text(line, &at, "/36 files, ") ||
        !take_digits(line, &at, &whole) || !take_text(line, &at, ".") ||
        !take_digits(line, &at, &tenths) || tenths.size() != 1 ||
        !take_text(line, &at, " MB/s")) {
        return false;
    }
    draw->done = std::stol(done);
    draw->rate = whole + "." + tenths;
    draw->time_left = false;
    if (at == line.size()) return true;
    draw->time_left = true;
    return take_text(line, &at, ", ") && take_digits(line, &at, &seconds) &&
           take_text(line, &at, " s left") && at == line.size();
}

}  // namespace

// On a terminal, the progress line: drawn at the start, redrawn in place on standard error (no
// newline), cleared before the summary; without a terminal standard error stays empty (the other
// tests). The batch is held (SIGSTOP) once its first result is there, for longer than it waits
// between two draws, so that a draw comes while files are still to start: it says the time left.
TEST_F(LargeBatch, ProgressLineOnATerminal) {
    fs::create_directory(path("out"));
    Child child;
    ASSERT_EQ(start_child(batch_program(), words("out", 'b', kLargeFiles, {"-j", "1"}), folder_,
                          ChildOptions{"", true}, &child), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::error_code ec;
    while (!fs::exists(path("out/" + large_name(0)), ec) && !has_ended(child.pid) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (::kill(child.pid, SIGSTOP) == 0) {
        // The batch's clock goes on meanwhile: its next draw has a rate.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        ::kill(child.pid, SIGCONT);
    }
    ToolRun run{-1, "", ""};
    int signal_number = 0;
    ASSERT_EQ(finish_child(&child, &run, &signal_number), 0);
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(summary_line(run.out).rfind("tavlok-batch: 36 marked", 0), 0u) << run.out;
    EXPECT_EQ(run.err.find('\n'), std::string::npos) << run.err;
    // Every draw begins with a carriage return. The first comes before any time has passed,
    // so it has no rate; the worker may have finished a file or more by then.
    ASSERT_EQ(run.err.rfind('\r', 0), 0u) << run.err;
    const std::vector<std::string> pieces = split_at_returns(run.err.substr(1));
    ASSERT_GE(pieces.size(), 3u) << run.err;
    ProgressDraw first;
    EXPECT_TRUE(read_progress_draw(pieces[0], &first) && first.rate == "0.0" && !first.time_left)
        << run.err;
    // Redrawn in place: counts that never go back; a shorter line blanks the end of the last.
    // Once there is a rate, a draw with files still to start says the time left.
    long done_before = 0;
    int with_files_to_start = 0;
    for (std::size_t i = 0; i + 2 < pieces.size(); ++i) {
        const std::string line = pieces[i].substr(0, pieces[i].find_last_not_of(' ') + 1);
        ProgressDraw draw;
        ASSERT_TRUE(read_progress_draw(line, &draw)) << "draw " << i << ": " << run.err;
        EXPECT_GE(draw.done, done_before) << run.err;
        EXPECT_LE(draw.done, kLargeFiles) << run.err;
        if (draw.rate != "0.0" && draw.done + 1 < kLargeFiles) {
            ++with_files_to_start;
            EXPECT_TRUE(draw.time_left) << "draw " << i << ": " << run.err;
        }
        done_before = draw.done;
    }
    if (with_files_to_start == 0) {
        std::printf("[ SKIPPED  ] the time left: no draw came while files were still to start "
                    "(the batch took %zu draws)\n", pieces.size() - 2);
    }
    // Cleared at the end: blanks between two carriage returns, and nothing after them.
    const std::string& blanks = pieces[pieces.size() - 2];
    EXPECT_FALSE(blanks.empty()) << run.err;
    EXPECT_EQ(blanks.find_first_not_of(' '), std::string::npos) << run.err;
    EXPECT_EQ(pieces.back(), "") << run.err;
}

// A photo rewritten in place while the batch reads it fails that file only: its line says so,
// no result and no temporary are left, and the other photos are marked. Also where the writer
// puts the time of last change back after each write (touch -r, rsync -t): the time the file's
// status changed, which no writer sets, still shows it. A logo rewritten so while it is read
// stops the batch before anything is written.
TEST_F(LargeBatch, FileChangedWhileRead) {
    const int kWidth = 4000;
    const int kHeight = 5000;  // 60 MB, so that the read takes long enough for a change to show
    put("changing.bmp", make_bmp24(kWidth, kHeight, 0, photo_byte));
    const struct {
        const char* what;
        bool logo;
        bool time_put_back;
    } cases[] = {
        {"a photo, with a new time", false, false},
        {"a photo, with the time put back", false, true},
        {"the logo, with the time put back", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(path("out"), ec);
        fs::create_directory(path("out"));
        struct stat original;
        ASSERT_EQ(::stat(path("changing.bmp").c_str(), &original), 0);
        std::atomic<bool> done{false};
        std::thread writer([&] {
            const int fd = ::open(path("changing.bmp").c_str(), O_WRONLY);
            const struct timespec times[2] = {original.st_atim, original.st_mtim};
            unsigned char byte = 0;
            while (!done.load() && fd >= 0) {
                ++byte;
                // Same length, new bytes.
                if (::pwrite(fd, &byte, 1, 100) != 1) break;
                if (c.time_put_back) ::futimens(fd, times);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            if (fd >= 0) ::close(fd);
        });
        std::vector<std::string> args = words("out", 'a', 2, {"-j", "1"});
        if (c.logo) {
            args[1] = path("changing.bmp");
        } else {
            args.push_back(path("changing.bmp"));
        }
        const ToolRun run = batch(args);
        done.store(true);
        writer.join();
        if (c.logo) {
            EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find("changed while read"), std::string::npos) << run.err;
            EXPECT_TRUE(fs::is_empty(path("out"), ec));
            continue;
        }
        EXPECT_EQ(run.exit_status, 1) << run.out;
        EXPECT_EQ(text_lines(run.out).size(), 3u) << run.out;
        EXPECT_NE(run.out.find(path("changing.bmp") + ": not written: changed while read\n"
                               "tavlok-batch: 1 file changed while it was read: "),
                  std::string::npos) << run.out;
        EXPECT_EQ(summary_line(run.out).rfind("tavlok-batch: 2 marked, 0 not marked, 1 failed",
                                              0), 0u) << run.out;
        EXPECT_FALSE(fs::exists(path("out/changing.bmp"), ec));
        EXPECT_TRUE(temporaries("out").empty());
        EXPECT_EQ(results_present("out", 2, "a"), 2);
    }
}

#endif
