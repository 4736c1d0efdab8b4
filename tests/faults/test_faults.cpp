// The built tool under faults of its surroundings: standard output with no reader, a file-size
// limit, a full file system, too little memory, inputs that are folders, FIFOs or also the
// output; and tavlok-check on FIFOs and on the largest file, where it must not wait or read.
// Every run must still exit with status 0, print the tool's own words and nothing on standard
// error, and leave its inputs exactly as they were: bytes and modification time.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_process.h"
#include "expected_screens.h"
#include "tool_folder.h"

namespace {

namespace fs = std::filesystem;

class Faults : public ToolFolder {
protected:
    // Runs tavlok-batch with `args` under tavlok_limited_exec with `library` preloaded. Sets
    // *loaded to whether the library left its mark `loaded_mark` (a static build loads none).
    ToolRun batch_preloaded(const char* library, const char* loaded_mark,
                            const std::vector<std::string>& args, bool* loaded) const {
        std::vector<std::string> words{"--preload", library, "--"};
        for (const std::string& word : built_program_words("tavlok-batch")) words.push_back(word);
        words.insert(words.end(), args.begin(), args.end());
        ToolRun run{-1, "", ""};
        EXPECT_EQ(run_built("tavlok_limited_exec", words, folder_, &run), 0);
        std::error_code ec;
        *loaded = fs::exists(path(loaded_mark), ec);
        return run;
    }
};

unsigned char white(int, int, int) { return 255; }

// A white secondary image turns every byte it covers into 255, whatever the main byte: the main
// image's bytes with the bottom-left block of `columns` x `rows` pixels set to 255.
Bytes whitened(const Bytes& main_file, int width, int padding, int columns, int rows) {
    Bytes out = main_file;
    for (int y = 0; y < rows; ++y) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(3 * columns); ++i) {
            out[54 + static_cast<std::size_t>(y * (3 * width + padding)) + i] = 255;
        }
    }
    return out;
}

const std::vector<std::string> kDefaultNames = {"-fi1c", "in1.bmp", "-fi2c", "in2.bmp",
                                                "-foc",  "out.bmp", "-typl", "0"};

std::string default_screen() { return accepted_screen("in1.bmp", "in2.bmp", "out.bmp"); }

// ---------------------------------------------------------------------------------------------
// Standard output is a pipe whose reader has gone: the tool must not die of SIGPIPE. With a
// paletted main image the walk's per-row messages overflow the output buffer in the middle of
// the job, so the write fails before the output file is even opened.

TEST_F(Faults, StdoutWithoutAReaderStillWritesTheWholeOutput) {
    const Bytes rgb_main = make_bmp24(5, 3, 1, pattern_byte);
    const Bytes paletted_main = make_file(1078 + 4 * 300, 4, 300, 1078 + 4 * 300);
    const struct {
        const char* what;
        Bytes main_file;
        Bytes second_file;
        Bytes expected;
    } cases[] = {
        {"24-bit pair", rgb_main, make_bmp24(4, 4, 0, white), whitened(rgb_main, 5, 1, 4, 3)},
        {"paletted main, 300 message lines", paletted_main, make_bmp24(1, 300, 1, white),
         paletted_main},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path("out.bmp"));
        const std::vector<KeptInput> inputs = put_inputs(c.main_file, c.second_file);
        EXPECT_EQ(run(kDefaultNames, {"--stdout-reader-gone"}), "");
        EXPECT_EQ(first_difference(get("out.bmp"), c.expected), -1);
        expect_kept(inputs);
    }
}

// ---------------------------------------------------------------------------------------------
// The output cannot be written whole: the saver's message, no death by SIGXFSZ, and the part
// that was written stays.

TEST_F(Faults, FileSizeLimitBelowTheOutputIsAFailedWrite) {
    const Bytes main_file = make_bmp24(20, 10, 0, pattern_byte);  // 654 bytes
    const std::vector<KeptInput> inputs = put_inputs(main_file, make_bmp24(4, 4, 0, white));

    EXPECT_EQ(run(kDefaultNames, {"--file-size", "300"}),
              default_screen() + "Chyba: nelze zapsat data\n");

    const Bytes whole = whitened(main_file, 20, 0, 4, 4);
    EXPECT_EQ(first_difference(get("out.bmp"), Bytes(whole.begin(), whole.begin() + 300)), -1);
    expect_kept(inputs);
}

// Unmounts on every way out of the test, before the folder is removed.
struct Mounted {
    std::string at;
    ~Mounted() { ::umount2(at.c_str(), MNT_DETACH); }
};

TEST_F(Faults, FullFileSystemIsAFailedWrite) {
    const std::string small = path("small");
    fs::create_directory(small);
    if (::mount("tavlok-test", small.c_str(), "tmpfs", 0, "size=16k") != 0) {
        GTEST_SKIP() << "cannot mount a 16 KiB tmpfs here (" << std::strerror(errno)
                     << "); the full device case is covered with /dev/full only";
    }
    Mounted mounted{small};
    const Bytes main_file = make_bmp24(100, 60, 0, pattern_byte);  // 18054 bytes
    const std::vector<KeptInput> inputs = put_inputs(main_file, make_bmp24(4, 4, 0, white));

    EXPECT_EQ(
        run({"-foc", "small/out.bmp"}),
        accepted_screen("in1.bmp", "in2.bmp", "small/out.bmp") + "Chyba: nelze zapsat data\n");

    const Bytes whole = whitened(main_file, 100, 0, 4, 4);
    const Bytes written = get("small/out.bmp");
    EXPECT_LT(written.size(), whole.size());
    EXPECT_EQ(first_difference(
                  written, Bytes(whole.begin(), whole.begin() + static_cast<long>(written.size()))),
              -1);
    expect_kept(inputs);
}

// ---------------------------------------------------------------------------------------------
// Memory runs out: a 24-bit file of 10000 x 3000 pixels (90,000,054 bytes, sparse on disk) under
// a 64 MiB address-space limit. The loader reports it, the job stops, no output is written.

#if defined(__SANITIZE_ADDRESS__)
#define TAVLOK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVLOK_SANITIZED 1
#endif
#endif

TEST_F(Faults, MemoryRunningOutStopsTheJobWithNoOutput) {
#ifdef TAVLOK_SANITIZED
    GTEST_SKIP() << "a sanitizer's own mappings do not fit an address-space limit";
#endif
    if (runs_emulated()) {
        GTEST_SKIP() << "an address-space limit cannot reach a program under qemu-user: the "
                        "emulator keeps it from the program, whose memory is its own";
    }
    const std::uint32_t big_size = 54 + 3000u * 30000u;
    Bytes big = make_header(big_size, 10000, 3000, 24);
    const struct {
        const char* what;
        const char* big_name;
        const char* small_name;
    } cases[] = {{"main image too big", "in1.bmp", "in2.bmp"},
                 {"secondary image too big", "in2.bmp", "in1.bmp"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(c.big_name, big);
        fs::resize_file(path(c.big_name), big_size);  // the rest is a hole
        put(c.small_name, make_bmp24(5, 3, 1, pattern_byte));
        const std::vector<KeptInput> inputs = {keep("in1.bmp"), keep("in2.bmp")};

        EXPECT_EQ(run(kDefaultNames, {"--address-space", "67108864"}),
                  default_screen() + "Chyba: nelze alokovat pamet\n");

        EXPECT_EQ(listing(), (std::set<std::string>{"in1.bmp", "in2.bmp"}));
        expect_kept(inputs);
    }
}

// ---------------------------------------------------------------------------------------------
// Inputs that are not what they seem.

TEST_F(Faults, InputThatIsAFolderHasNoReadableHeader) {
    const struct {
        const char* what;
        const char* folder_name;
        const char* file_name;
    } cases[] = {{"main input", "in1.bmp", "in2.bmp"}, {"secondary input", "in2.bmp", "in1.bmp"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(path("in1.bmp"));
        fs::remove_all(path("in2.bmp"));
        fs::create_directory(path(c.folder_name));
        put(c.file_name, make_bmp24(5, 3, 1, pattern_byte));
        EXPECT_EQ(run(kDefaultNames), default_screen() +
                                          "Chyba: nelze nacist hlavicku\n"
                                          "Chyba: nerozeznan format\n");
        EXPECT_EQ(listing(), (std::set<std::string>{"in1.bmp", "in2.bmp"}));
    }
}

// Names are compared as texts only, so an input spelt differently from the output is accepted.
// Both images are read whole before the output is opened, so the result is complete and right;
// the input it replaces is lost.
TEST_F(Faults, InputThatIsAlsoTheOutputByAnotherSpellingIsOverwrittenWithTheResult) {
    const Bytes main_file = make_bmp24(5, 3, 1, pattern_byte);
    const Bytes second_file = make_bmp24(4, 4, 0, white);
    const Bytes result = whitened(main_file, 5, 1, 4, 3);
    const struct {
        const char* what;
        const char* main_name;
        const char* second_name;
        const char* output_name;
    } cases[] = {
        {"main input", "./a.bmp", "b.bmp", "a.bmp"},
        {"secondary input", "a.bmp", "./b.bmp", "b.bmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put("a.bmp", main_file);
        put("b.bmp", second_file);
        EXPECT_EQ(run({"-fi1c", c.main_name, "-fi2c", c.second_name, "-foc", c.output_name}),
                  accepted_screen(c.main_name, c.second_name, c.output_name));
        EXPECT_EQ(first_difference(get(c.output_name), result), -1);
        EXPECT_EQ(listing(), (std::set<std::string>{"a.bmp", "b.bmp"}));
    }
}

// Whatever the run does, its inputs are only ever read.
TEST_F(Faults, InputsKeepTheirBytesAndTimesAfterEveryKindOfRun) {
    const Bytes main_file = make_bmp24(5, 3, 1, pattern_byte);
    const Bytes second_file = make_bmp24(4, 4, 0, white);
    const struct {
        const char* what;
        Bytes main_file;
        Bytes second_file;
        std::vector<std::string> args;
    } cases[] = {
        {"a job that succeeds", main_file, second_file, kDefaultNames},
        {"one file as both images", main_file, second_file, {"-fi2c", "in1.bmp"}},
        {"a paletted main image", make_file(1102, 4, 6, 1102), second_file, kDefaultNames},
        {"a secondary image refused", main_file, make_file(102, 4, 4, 103), kDefaultNames},
        {"a save that fails", main_file, second_file, {"-foc", "missing/out.bmp"}},
        {"refused arguments", main_file, second_file, {"-typl", "1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<KeptInput> inputs = put_inputs(c.main_file, c.second_file);
        run(c.args);
        expect_kept(inputs);
    }
}

// ---------------------------------------------------------------------------------------------
// FIFOs. An input must be read at a position, so a FIFO is refused at once, whether or not a
// writer holds it open; an output FIFO waits for its reader, as any program's output does. Every
// run has a time limit, so a wait ends the run (and fails the test) instead of hanging it.

const std::vector<std::string> kTimeLimit = {"--time-limit", "10"};

TEST_F(Faults, InputThatIsAFifoIsRefusedAtOnceWithOrWithoutAWriter) {
    const struct {
        const char* what;
        const char* fifo_name;
        bool writer;
    } cases[] = {
        {"main input, no writer", "in1.bmp", false},
        {"main input, a writer", "in1.bmp", true},
        {"secondary input, no writer", "in2.bmp", false},
        {"secondary input, a writer", "in2.bmp", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(path("in1.bmp"));
        fs::remove_all(path("in2.bmp"));
        put("in1.bmp", make_bmp24(5, 3, 1, pattern_byte));
        put("in2.bmp", make_bmp24(4, 4, 0, white));
        fs::remove(path(c.fifo_name));
        ASSERT_EQ(mkfifo(path(c.fifo_name).c_str(), 0600), 0) << std::strerror(errno);
        // Opened for reading and writing, the FIFO has a writer without waiting for a reader.
        int writer = c.writer ? open(path(c.fifo_name).c_str(), O_RDWR) : -1;
        EXPECT_EQ(run(kDefaultNames, kTimeLimit), default_screen() +
                                                      "Chyba: nelze nacist hlavicku\n"
                                                      "Chyba: nerozeznan format\n");
        if (writer >= 0) close(writer);
        EXPECT_EQ(listing(), (std::set<std::string>{"in1.bmp", "in2.bmp"}));
    }
}

TEST_F(Faults, OutputFifoWaitsForItsReaderAndGivesItTheWholeResult) {
    const Bytes main_file = make_bmp24(5, 3, 1, pattern_byte);
    put("in1.bmp", main_file);
    put("in2.bmp", make_bmp24(4, 4, 0, white));
    ASSERT_EQ(mkfifo(path("out.bmp").c_str(), 0600), 0) << std::strerror(errno);
    Bytes received;
    std::thread reader([this, &received] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the tool waits meanwhile
        int fd = open(path("out.bmp").c_str(), O_RDONLY);
        if (fd < 0) return;
        unsigned char chunk[4096];
        ssize_t got;
        while ((got = read(fd, chunk, sizeof chunk)) > 0) received.insert(received.end(), chunk,
                                                                          chunk + got);
        close(fd);
    });
    const std::string screen = run(kDefaultNames, kTimeLimit);
    // Had the tool ended without opening the FIFO, the reader would still wait: a writer that
    // opens and closes at once ends its wait.
    int releaser = open(path("out.bmp").c_str(), O_WRONLY | O_NONBLOCK);
    if (releaser >= 0) close(releaser);
    reader.join();
    EXPECT_EQ(screen, default_screen());
    EXPECT_EQ(first_difference(received, whitened(main_file, 5, 1, 4, 3)), -1);
}

// tavlok-check under the same time limit: it must not wait on a FIFO, and on a file of the
// largest size the format allows it must not read more than the header (the address space left
// to it is far smaller than the file).
TEST_F(Faults, CheckerNeitherWaitsOnAFifoNorReadsAHugeFile) {
    ASSERT_EQ(mkfifo(path("fifo.bmp").c_str(), 0600), 0) << std::strerror(errno);
    // 50764 x 14101 pixels, one filler byte a row: 2^31 - 1 bytes, sparse.
    put("huge.bmp", make_header(0x7FFFFFFFu, 50764, 14101, 24));
    std::error_code ec;
    fs::resize_file(path("huge.bmp"), 0x7FFFFFFFu, ec);
    ASSERT_FALSE(ec) << ec.message();
    const struct {
        const char* what;
        std::string name;
        bool writer;
        int status;
        std::string report_begins;
    } cases[] = {
        {"FIFO without a writer", "fifo.bmp", false, 1,
         "fifo.bmp: refused: cannot be read at a position"},
        {"FIFO with a writer", "fifo.bmp", true, 1,
         "fifo.bmp: refused: cannot be read at a position"},
        {"largest file", "huge.bmp", false, 0,
         "huge.bmp: overlaid: taken as 24-bit, 50764 x 14101 pixels with 1 filler byte a row\n"},
    };
    std::vector<std::string> conditions = {"--time-limit", "10"};
#ifndef TAVLOK_SANITIZED
    // A sanitizer's own mappings do not fit such a limit; the time limit stays.
    conditions.insert(conditions.end(), {"--address-space", "67108864"});
#endif
    conditions.push_back("--");
    const std::vector<std::string> checker = built_program_words("tavlok-check");
    conditions.insert(conditions.end(), checker.begin(), checker.end());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int writer = c.writer ? open(path(c.name).c_str(), O_RDWR) : -1;
        std::vector<std::string> words = conditions;
        words.push_back(c.name);
        ToolRun result{-1, "", ""};
        EXPECT_EQ(run_built("tavlok_limited_exec", words, folder_, &result), 0);
        if (writer >= 0) close(writer);
        EXPECT_EQ(result.exit_status, c.status);
        EXPECT_EQ(result.out.substr(0, c.report_begins.size()), c.report_begins);
        EXPECT_EQ(result.err, "");
    }
}

// ---------------------------------------------------------------------------------------------
// Inputs that could make a program wait or harm another: a FIFO whose writer waits for a reader
// to open it, and a regular file whose read could wait. Neither program opens the FIFO (opening
// it would let the writer's open finish, and closing it would kill the writer by SIGPIPE), and
// neither reads a regular file past the length it reports (a /proc file reports 0).

// tavlok-check on `name`, under the time limit.
ToolRun run_checker(const std::string& name, const std::string& folder) {
    std::vector<std::string> words = {"--time-limit", "10", "--"};
    const std::vector<std::string> checker = built_program_words("tavlok-check");
    words.insert(words.end(), checker.begin(), checker.end());
    words.push_back(name);
    ToolRun result{-1, "", ""};
    EXPECT_EQ(run_built("tavlok_limited_exec", words, folder, &result), 0);
    EXPECT_EQ(result.err, "");
    return result;
}

// Everything that comes through `reader`, a FIFO opened without waiting, until the process
// `writer` has ended (at most 10 seconds; then it is killed).
Bytes read_until_writer_ends(int reader, pid_t writer) {
    Bytes received;
    bool ended = false;
    for (int wait = 0; wait < 1000;) {
        unsigned char chunk[4096];
        const ssize_t got = ::read(reader, chunk, sizeof chunk);
        if (got > 0) {
            received.insert(received.end(), chunk, chunk + got);
            continue;
        }
        if (got < 0 && errno != EAGAIN) break;
        // Nothing now: the writer has not opened its end yet, has nothing more, or has ended.
        if (ended) break;
        int status = 0;
        if (::waitpid(writer, &status, WNOHANG) == writer) {
            ended = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ++wait;
        }
    }
    if (!ended) {
        ::kill(writer, SIGKILL);
        int status = 0;
        ::waitpid(writer, &status, 0);
    }
    return received;
}

// Whether the process `pid` waits to open a FIFO until the other end is opened, as /proc says,
// at some moment within 10 s.
bool waits_to_open_a_fifo(pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (kernel_wait(pid, pid).find("partner") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST_F(Faults, AWriterWaitingToOpenAnInputFifoKeepsWaitingAndLosesNothing) {
    const Bytes picture = make_bmp24(5, 3, 1, pattern_byte);
    put("picture.bmp", picture);
    put("in2.bmp", make_bmp24(4, 4, 0, white));
    for (const char* program : {"tavlok", "tavlok-check"}) {
        SCOPED_TRACE(program);
        fs::remove(path("in1.bmp"));
        fs::remove(path("status"));
        ASSERT_EQ(mkfifo(path("in1.bmp").c_str(), 0600), 0) << std::strerror(errno);
        // The writer: a shell whose open of the FIFO waits for a reader; it notes its status.
        const pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            if (::chdir(folder_.c_str()) != 0) ::_exit(126);
            ::execl("/bin/sh", "sh", "-c",
                    "exec 3> in1.bmp && cat picture.bmp >&3; echo $? > status",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const bool waiting = waits_to_open_a_fifo(writer);
        if (!waiting) {
            // A reader lets it go.
            const int reader = ::open(path("in1.bmp").c_str(), O_RDONLY | O_NONBLOCK);
            read_until_writer_ends(reader, writer);
            if (reader >= 0) ::close(reader);
            GTEST_SKIP() << "/proc did not show the writer waiting to open the FIFO within 10 s";
        }
        if (std::string(program) == "tavlok") {
            EXPECT_EQ(run(kDefaultNames, kTimeLimit), default_screen() +
                                                          "Chyba: nelze nacist hlavicku\n"
                                                          "Chyba: nerozeznan format\n");
        } else {
            const ToolRun checked = run_checker("in1.bmp", folder_);
            EXPECT_EQ(checked.exit_status, 1);
            EXPECT_EQ(checked.out.rfind("in1.bmp: refused: cannot be read at a position", 0), 0u)
                << checked.out;
        }
        // A program that opened the FIFO let the writer go on: it would write to a FIFO without
        // a reader and die by SIGPIPE. Still waiting, it gives a reader that comes now the whole
        // picture.
        EXPECT_TRUE(waits_to_open_a_fifo(writer)) << "the writer no longer waits to open";
        const int reader = ::open(path("in1.bmp").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        const Bytes received = read_until_writer_ends(reader, writer);
        ::close(reader);
        EXPECT_EQ(first_difference(received, picture), -1) << "the writer's data were lost";
        EXPECT_EQ(get("status"), Bytes({'0', '\n'})) << "the writer did not end well";
    }
}

TEST_F(Faults, RegularFileThatReportsNoLengthIsNotRead) {
    struct stat status_file {};
    if (::stat("/proc/self/status", &status_file) != 0 || status_file.st_size != 0) {
        GTEST_SKIP() << "no /proc/self/status of length 0 here";
    }
    put("in2.bmp", make_bmp24(4, 4, 0, white));
    // /proc/kmsg waits for the kernel's next message, and a read takes messages from the log;
    // it is tried only where this test may open it.
    std::vector<std::string> names = {"/proc/self/status"};
    if (::access("/proc/kmsg", R_OK) == 0) {
        names.push_back("/proc/kmsg");
    } else {
        std::printf("/proc/kmsg cannot be read here; only /proc/self/status is tried\n");
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::vector<std::string> args = kDefaultNames;
        args[1] = name;
        EXPECT_EQ(run(args, kTimeLimit),
                  accepted_screen(name, "in2.bmp", "out.bmp") +
                      "Chyba: nelze nacist hlavicku\nChyba: nerozeznan format\n");
        const ToolRun checked = run_checker(name, folder_);
        EXPECT_EQ(checked.exit_status, 1);
        EXPECT_EQ(checked.out.rfind(name + ": refused: 0 bytes, shorter than the 54-byte header",
                                    0), 0u) << checked.out;
    }
}

// ---------------------------------------------------------------------------------------------
// A file system that reports a failed write only when the file is closed.

TEST_F(Faults, FailingCloseOfTheOutputIsAFailedWrite) {
    if (runs_emulated()) {
        GTEST_SKIP() << "a preloaded library of the target cannot go through the emulator";
    }
#ifdef TAVLOK_SANITIZED
    GTEST_SKIP() << "a sanitizer's runtime must be the first library loaded; none is preloaded";
#endif
    const Bytes main_file = make_bmp24(5, 3, 1, pattern_byte);
    const std::vector<KeptInput> inputs = put_inputs(main_file, make_bmp24(4, 4, 0, white));
    const std::string screen = run(kDefaultNames, {"--preload", TAVLOK_FAILING_CLOSE});
    std::error_code ec;
    if (!fs::exists(path("failing-close-loaded"), ec)) {
        GTEST_SKIP() << "the tool does not load preloaded libraries (a static build)";
    }
    EXPECT_EQ(screen, default_screen() + "Chyba: nelze zapsat data\n");
    // Everything was written before the close.
    EXPECT_EQ(first_difference(get("out.bmp"), whitened(main_file, 5, 1, 4, 3)), -1);
    expect_kept(inputs);
}

// tavlok-batch on the same file system: a result whose close fails is not written, and the
// close comes before the result has any name but a temporary's, so that no failed result was
// ever visible under its final name (where, removed again, it could have been another batch's).
TEST_F(Faults, BatchClosesEachResultBeforeNamingIt) {
    if (runs_emulated()) {
        GTEST_SKIP() << "a preloaded library of the target cannot go through the emulator";
    }
#ifdef TAVLOK_SANITIZED
    GTEST_SKIP() << "a sanitizer's runtime must be the first library loaded; none is preloaded";
#endif
    put("logo.bmp", make_bmp24(4, 4, 0, white));
    put("p.bmp", make_bmp24(5, 3, 1, pattern_byte));
    put("q.bmp", make_bmp24(6, 3, 0, pattern_byte));
    fs::create_directory(path("out"));
    bool loaded = false;
    const ToolRun run = batch_preloaded(TAVLOK_FAILING_CLOSE, "failing-close-loaded",
                                        {"-s", "logo.bmp", "-o", "out", "p.bmp", "q.bmp"}, &loaded);
    std::error_code ec;
    if (!loaded) {
        GTEST_SKIP() << "the batch does not load preloaded libraries (a static build)";
    }
    EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
    const std::string failed = ": not written: cannot be saved: " + std::string(std::strerror(EIO));
    EXPECT_NE(run.out.find("p.bmp" + failed), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("q.bmp" + failed), std::string::npos) << run.out;
    // No result, nothing but the batch's record of what it made (whose entries match no file).
    for (const fs::directory_entry& entry : fs::directory_iterator(path("out"), ec)) {
        EXPECT_EQ(entry.path().filename().string(), ".tavlok-batch-made") << run.out;
    }
    Bytes names;
    read_file(path("failing-close-names"), &names);
    const std::string text(names.begin(), names.end());
    const std::string results = folder_ + "/out/";
    int closes = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string name = text.substr(start, end - start);
        start = end + 1;
        // The batch's record is no result.
        if (name.rfind(results, 0) != 0 || name == results + ".tavlok-batch-made") continue;
        ++closes;
        const std::string base = name.substr(results.size());
        EXPECT_TRUE(base.rfind(".tavlok-batch.", 0) == 0 ||
                    base.find(" (deleted)") != std::string::npos)
            << "closed while named " << base;
    }
    EXPECT_GE(closes, 2) << text;
}

// tavlok-batch on a file whose read fails (a failing disk): not a verdict on the file, which
// might be a good photo, but a failure of its own, counted as failed.
TEST_F(Faults, BatchReadErrorIsAFailureNotAVerdict) {
    if (runs_emulated()) {
        GTEST_SKIP() << "a preloaded library of the target cannot go through the emulator";
    }
#ifdef TAVLOK_SANITIZED
    GTEST_SKIP() << "a sanitizer's runtime must be the first library loaded; none is preloaded";
#endif
    put("logo.bmp", make_bmp24(4, 4, 0, white));
    put("p.bmp", make_bmp24(5, 3, 1, pattern_byte));
    put("q-unreadable.bmp", make_bmp24(6, 3, 0, pattern_byte));
    fs::create_directory(path("out"));
    bool loaded = false;
    const ToolRun run = batch_preloaded(TAVLOK_FAILING_READ, "failing-read-loaded",
                                        {"-s", "logo.bmp", "-o", "out", "p.bmp",
                                         "q-unreadable.bmp"}, &loaded);
    std::error_code ec;
    if (!loaded) {
        GTEST_SKIP() << "the batch does not load preloaded libraries (a static build)";
    }
    EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
    EXPECT_EQ(run.out.rfind("q-unreadable.bmp: not written: read failed: " +
                            std::string(std::strerror(EIO)) + "\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("tavlok-batch: 1 marked, 0 not marked, 1 failed"), std::string::npos)
        << run.out;
    EXPECT_TRUE(fs::exists(path("out/p.bmp"), ec));
    EXPECT_FALSE(fs::exists(path("out/q-unreadable.bmp"), ec));
}

}  // namespace
