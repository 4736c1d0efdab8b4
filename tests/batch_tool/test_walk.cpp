// The walk of the inputs, the comparison of result names on a case-folding filesystem, and the
// report's order and counts, called in-process on small trees and tables.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "batch/record.h"
#include "batch/report.h"
#include "batch/temporaries.h"
#include "batch/walk.h"
#include "batch_test.h"

#ifndef _WIN32
#include <unistd.h>
#endif
#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include "child_process.h"
#endif

namespace fs = std::filesystem;

namespace {

// "PATH -> BELOW" for each entry, relative to `folder`, "!PATH" for a folder not listed and
// "PATH outside" for a name outside the root.
std::vector<std::string> shown(const std::vector<WalkedInput>& inputs, const std::string& folder) {
    std::vector<std::string> lines;
    for (const WalkedInput& input : inputs) {
        std::string path = input.path.rfind(folder + "/", 0) == 0
                               ? input.path.substr(folder.size() + 1)
                               : input.path;
        lines.push_back(input.folder_error != 0 ? "!" + path
                        : input.outside         ? path + " outside"
                                                : path + " -> " + input_below(input));
    }
    return lines;
}

}  // namespace

class WalkTest : public BatchTest {
protected:
    void touch(const std::string& name) {
        std::error_code ec;
        fs::create_directories(fs::path(path(name)).parent_path(), ec);
        put(name, Bytes{'B', 'M'});
    }

    // With `root`, names below it keep their paths below it; the test's folder stands for the
    // current folder.
    std::vector<std::string> walk(const std::vector<std::string>& given, PickedExtensions pick,
                                  const std::string& output = "", const std::string& root = "") {
        WalkRules rules{pick, false, FileId{0, 0}, !root.empty(), std::string(), folder_};
        if (!root.empty()) rules.root = lexical_path(root, folder_);
        std::int64_t size = 0;
        if (!output.empty()) {
            rules.output_known = identify_file(path(output).c_str(), &rules.output, &size) == 0;
        }
        std::vector<std::string> whole;
        for (const std::string& name : given) whole.push_back(name[0] == '/' ? name : path(name));
        std::vector<WalkedInput> inputs;
        LeftAlone left{{}, 0, 0, 0, 0, 0};
        walk_inputs(whole, rules, &inputs, &left);
        return shown(inputs, folder_);
    }
};

// A camera's layout: one base name in three folders, upper-case extensions, names that begin
// with "-", hidden files and folders, other files, the output folder inside the tree.
TEST_F(WalkTest, TreeKeepsPathsBelowTheFolderGiven) {
    for (const char* name : {"photos/2023/IMG_0001.bmp", "photos/2024/IMG_0001.BMP",
                             "photos/2024/edited/IMG_0001.bmp", "photos/-dash.bmp",
                             "photos/.hidden.bmp", "photos/.thumbs/a.bmp", "photos/notes.txt",
                             "photos/x.jpg", "photos/Y.JPEG", "photos/marked/old.bmp",
                             "photos/bmp", "photos/a.bmp.txt", "photos/z.gif"}) {
        touch(name);
    }
    const std::vector<std::string> bmp_only = {
        "photos/-dash.bmp -> -dash.bmp",
        "photos/2023/IMG_0001.bmp -> 2023/IMG_0001.bmp",
        "photos/2024/IMG_0001.BMP -> 2024/IMG_0001.BMP",
        "photos/2024/edited/IMG_0001.bmp -> 2024/edited/IMG_0001.bmp",
    };
    EXPECT_EQ(walk({"photos"}, kPickBmp, "photos/marked"), bmp_only);
    EXPECT_EQ(walk({"photos/"}, kPickBmp, "photos/marked"), bmp_only);
    std::vector<std::string> every = bmp_only;
    every.insert(every.begin() + 4, "photos/Y.JPEG -> Y.JPEG");
    every.push_back("photos/x.jpg -> x.jpg");
    every.push_back("photos/z.gif -> z.gif");
    EXPECT_EQ(walk({"photos"}, kPickEveryPicture, "photos/marked"), every);
    // Given directly, a file is taken whatever its name, with its base name.
    EXPECT_EQ(walk({"photos/.hidden.bmp", "photos/notes.txt", "photos/2024/edited"}, kPickBmp),
              (std::vector<std::string>{"photos/.hidden.bmp -> .hidden.bmp",
                                        "photos/notes.txt -> notes.txt",
                                        "photos/2024/edited/IMG_0001.bmp -> IMG_0001.bmp"}));
    // The output folder given as an input is not walked either.
    EXPECT_EQ(walk({"photos/marked"}, kPickBmp, "photos/marked"), std::vector<std::string>{});
}

// A path made whole from the current folder by its spelling alone.
TEST(LexicalPath, DropsDotsAndRepeatedSeparators) {
    const struct {
        const char* name;
        const char* current;
        const char* want;
    } cases[] = {
        {"a/b", "/cur", "/cur/a/b"},         {"./a//b/", "/cur", "/cur/a/b"},
        {"../a", "/cur/x", "/cur/a"},        {"a/./../b/..", "/cur", "/cur"},
        {"/a/../../b", "/cur", "/b"},        {"/", "/cur", ""},
        {"//a/.", "/cur", "/a"},             {"..", "/", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(lexical_path(c.name, c.current), c.want) << c.name;
}

// With a root, files and folders given below it keep their paths below it, whatever the spelling
// of the root and of the names; a name outside it (a sibling sharing its first letters too) is
// one entry of its own, and a folder outside it is not walked.
TEST_F(WalkTest, ARootKeepsPathsBelowIt) {
    for (const char* name : {"photos/2023/IMG_0060.bmp", "photos/2024/IMG_0060.bmp",
                             "photos/2024/edited/a.bmp", "photos/.hidden.bmp",
                             "photos2/x.bmp", "x.bmp"}) {
        touch(name);
    }
    const std::vector<std::string> given = {
        "photos/2023/IMG_0060.bmp", "photos/./2024//IMG_0060.bmp", "photos/2024/../.hidden.bmp",
        "photos/missing.bmp",       "photos/2024",                 "photos",
        "photos/../x.bmp",          "photos2/x.bmp",               "photos2",
        "/elsewhere/x.bmp"};
    const std::vector<std::string> want = {
        "photos/2023/IMG_0060.bmp -> 2023/IMG_0060.bmp",
        "photos/./2024//IMG_0060.bmp -> 2024/IMG_0060.bmp",
        "photos/2024/../.hidden.bmp -> .hidden.bmp",
        "photos/missing.bmp -> missing.bmp",
        "photos/2024/IMG_0060.bmp -> 2024/IMG_0060.bmp",
        "photos/2024/edited/a.bmp -> 2024/edited/a.bmp",
        "photos/2023/IMG_0060.bmp -> 2023/IMG_0060.bmp",
        "photos/2024/IMG_0060.bmp -> 2024/IMG_0060.bmp",
        "photos/2024/edited/a.bmp -> 2024/edited/a.bmp",
        "photos/../x.bmp outside",
        "photos2/x.bmp outside",
        "photos2 outside",
        "/elsewhere/x.bmp outside"};
    for (const std::string& root : {std::string("photos"), std::string("photos/"),
                                    std::string("./photos/."), path("photos")}) {
        SCOPED_TRACE(root);
        EXPECT_EQ(walk(given, kPickBmp, "", root), want);
    }
#ifndef _WIN32
    // The root of the filesystem holds every name.
    EXPECT_EQ(walk({"x.bmp"}, kPickBmp, "", "/"),
              std::vector<std::string>{"x.bmp -> " + path("x.bmp").substr(1)});
#endif
}

#ifndef _WIN32
// A link to a folder is not followed (so a loop ends), a link to a file is taken; a folder that
// cannot be listed is an entry of its own in its place.
TEST_F(WalkTest, LinksLoopsAndUnreadableFolders) {
    touch("tree/a/photo.bmp");
    touch("tree/c/photo.bmp");
    fs::create_directories(path("tree/b"));
    fs::create_directory_symlink("..", path("tree/a/loop"));
    fs::create_symlink("a/photo.bmp", path("tree/link.bmp"));
    fs::create_symlink("missing.bmp", path("tree/dangling.bmp"));
    fs::create_directory_symlink("a", path("tree/folder.bmp"));
    ASSERT_EQ(::chmod(path("tree/b").c_str(), 0), 0);
    const bool unreadable = ::access(path("tree/b").c_str(), R_OK) != 0;
    std::vector<std::string> want = {"tree/a/photo.bmp -> a/photo.bmp"};
    if (unreadable) want.push_back("!tree/b");
    want.push_back("tree/c/photo.bmp -> c/photo.bmp");
    want.push_back("tree/dangling.bmp -> dangling.bmp");
    want.push_back("tree/link.bmp -> link.bmp");
    EXPECT_EQ(walk({"tree"}, kPickBmp), want);
    ::chmod(path("tree/b").c_str(), 0755);
}
#endif

#ifdef __linux__
// A folder met again below itself through a bind mount, of a folder above it or of the folder
// given, is not entered twice: the walk ends, each photo once. The mounts are made in a mount
// namespace of a child process of its own (in a user namespace too where the test does not run
// as root), whose descriptors are few, so that a walk that loops ends soon all the same.
TEST_F(WalkTest, BindMountOfAFolderAboveIsNotEnteredAgain) {
    touch("one/a/photo.bmp");
    touch("two/a/photo.bmp");
    fs::create_directories(path("one/a/b/parent"));
    fs::create_directories(path("two/a/top"));
    const std::string said = in_child([&]() -> std::string {
        const int spaces = ::geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS;
        if (::unshare(spaces) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(path("one/a").c_str(), path("one/a/b/parent").c_str(), nullptr, MS_BIND,
                    nullptr) != 0 ||
            ::mount(path("two").c_str(), path("two/a/top").c_str(), nullptr, MS_BIND,
                    nullptr) != 0) {
            return std::string("skip: no bind mount in a namespace of our own: ") +
                   std::strerror(errno);
        }
        const rlimit few{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &few);
        std::string lines;
        for (const std::string& line : walk({"one", "two"}, kPickBmp)) lines += line + "\n";
        return lines;
    });
    if (said.rfind("skip: ", 0) == 0) GTEST_SKIP() << said.substr(6);
    EXPECT_EQ(said, "one/a/photo.bmp -> a/photo.bmp\ntwo/a/photo.bmp -> a/photo.bmp\n");
}
#endif

// A tree deeper than 4,000 bytes of path is walked whole.
TEST_F(WalkTest, LongPaths) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows takes paths of at most 260 characters through the calls used here";
#endif
    std::string deep = "deep";
    while (deep.size() < 4000 - folder_.size()) deep += "/" + std::string(200, 'd');
    touch(deep + "/photo.bmp");
    const std::string below = deep.substr(5) + "/photo.bmp";
    EXPECT_EQ(walk({"deep"}, kPickBmp),
              std::vector<std::string>{"deep/" + below + " -> " + below});
}

TEST(ResultNames, CompareAsTheFilesystemDoes) {
    struct Case {
        const char* a;
        const char* b;
        bool same_when_folded;
    };
    const Case cases[] = {
        {"2024/IMG_0001.bmp", "2024/img_0001.BMP", true},
        {"az.bmp", "AZ.bmp", true},                 // the ends of the ASCII letters
        {"Été/x.bmp", "été/X.bmp", true},           // Latin-1
        {"ŘEKA.bmp", "řeka.bmp", true},             // Latin Extended-A, odd and even pairs
        {"ĽUBICA.bmp", "ľubica.bmp", true},
        {"ΩΣ.bmp", "ως.bmp", true},                  // Greek, the final sigma too
        {"ЖЁ.bmp", "жё.bmp", true},                  // Cyrillic
        {"a.bmp", "b.bmp", false},
        {"é.bmp", "e.bmp", false},
        {"x÷.bmp", "x×.bmp", false},                 // signs of Latin-1 that are no letters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(comparable_result_name(c.a, true) == comparable_result_name(c.b, true),
                  c.same_when_folded);
        EXPECT_EQ(comparable_result_name(c.a, false) == comparable_result_name(c.b, false),
                  std::string(c.a) == c.b);
    }
}

// Lines come in input order as soon as the inputs before them are done; the causes are counted
// once each, the most frequent first.
TEST(Report, InputOrderAndCauses) {
    ReportOrder order;
    start_report(6, &order);
    const Finding v5{"b: refused: a version-5 header", "v5", "has a version-5 header",
                     "have a version-5 header", "add --convert"};
    const Finding jpeg{"c: refused: a JPEG picture", "jpeg", "is a JPEG picture",
                       "are JPEG pictures", "add --convert"};
    struct Step {
        std::size_t index;
        const Finding* finding;
        const char* ready;
    };
    Finding v5_e = v5;
    v5_e.line = "e: refused: a version-5 header";
    Finding v5_f = v5;
    v5_f.line = "f: refused: a version-5 header";
    const Step steps[] = {
        {2, &jpeg, ""},
        {1, &v5, ""},
        {0, nullptr, "b: refused: a version-5 header\nc: refused: a JPEG picture\n"},
        {5, &v5_f, ""},
        {4, &v5_e, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.index);
        std::string ready;
        finish_input(&order, step.index, step.finding, &ready);
        EXPECT_EQ(ready, step.ready);
    }
    // Input 3 was never started: the lines after it still come, in order, then the block.
    std::string rest;
    finish_report(&order, &rest);
    EXPECT_EQ(rest, "e: refused: a version-5 header\nf: refused: a version-5 header\n"
                    "tavlok-batch: 3 files have a version-5 header: add --convert\n"
                    "tavlok-batch: 1 file is a JPEG picture: add --convert\n");
}

TEST(Report, SummaryAddsUpAndSaysWhatNext) {
    struct Case {
        RunCounts counts;
        const char* want;
    };
    const Case cases[] = {
        {{10, 10, 0, 0, 0, 0, 0, 3000000, 1.25, false, false, nullptr, true},
         "tavlok-batch: 10 marked, 0 not marked, 0 failed, 0 skipped; 3.0 MB in 1.2 s\n"},
        {{150, 58, 0, 0, 0, 0, 0, 58000000, 2.0, false, false, "SIGINT", false},
         "tavlok-batch: 58 marked, 0 not marked, 0 failed, 0 skipped, 92 not started; 58.0 MB "
         "in 2.0 s; interrupted by SIGINT; run again with -k to finish\n"},
        {{20, 5, 1, 2, 3, 0, 0, 0, 0.5, true, false, nullptr, false},
         "tavlok-batch: 5 marked, 1 not marked, 2 failed, 3 skipped, 9 not started; 0.0 MB in "
         "0.5 s; stopped: disk full; free some space, then run again with -k to finish\n"},
        {{4, 1, 1, 2, 0, 0, 0, 0, 0.0, false, false, nullptr, true},
         "tavlok-batch: 1 marked, 1 not marked, 2 failed, 0 skipped; 0.0 MB in 0.0 s; run again "
         "with -k to try the failed again\n"},
        {{2, 1, 1, 0, 0, 0, 0, 0, 0.0, false, false, nullptr, true},
         "tavlok-batch: 1 marked, 1 not marked, 0 failed, 0 skipped; 0.0 MB in 0.0 s; apply the "
         "fixes above, then run again with -k\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(summary_text(c.counts), c.want);
    }
}

// The line of what the walk left alone: the most frequent kinds first (of as many, in byte
// order), five named and the rest counted, one more kind named rather than counted, the
// --convert clause only without it, the folders not entered.
TEST(Report, WhatTheWalkLeftAloneIsCountedByKind) {
    struct Case {
        LeftAlone left;
        bool convert;
        const char* want;
    };
    const Case cases[] = {
        {{{}, 0, 0, 0, 0, 0}, false, ""},
        {{{{".heic", 2}, {".mov", 1}, {"hidden", 2}, {"", 1}}, 6, 0, 0, 0, 0}, false,
         "tavlok-batch: 6 other files left alone: 2 .heic, 2 hidden, 1 without extension, "
         "1 .mov\n"},
        {{{{".jpg", 1}}, 1, 0, 1, 0, 0}, false,
         "tavlok-batch: 1 other file left alone: 1 .jpg; --convert would take 1 of them\n"},
        {{{{".heic", 1}}, 1, 0, 1, 0, 0}, true,
         "tavlok-batch: 1 other file left alone: 1 .heic\n"},
        {{{{".a", 1}, {".b", 1}, {".c", 1}, {".d", 1}, {".e", 1}, {".f", 1}}, 6, 0, 0, 0, 0},
         false, "tavlok-batch: 6 other files left alone: 1 .a, 1 .b, 1 .c, 1 .d, 1 .e, 1 .f\n"},
        {{{{".a", 1}, {".b", 1}, {".c", 1}, {".d", 1}, {".e", 1}, {".f", 2}, {".g", 1}}, 11, 3, 0,
          0, 0},
         false, "tavlok-batch: 11 other files left alone: 2 .f, 1 .a, 1 .b, 1 .c, 1 .d, and 5 "
                "more\n"},
        {{{}, 0, 0, 0, 1, 2}, false,
         "tavlok-batch: not entered: 1 hidden folder, 2 links to folders\n"},
        {{{{"hidden", 1}}, 1, 0, 0, 2, 0}, false,
         "tavlok-batch: 1 other file left alone: 1 hidden; not entered: 2 hidden folders\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(left_alone_text(c.left, c.convert), c.want);
    }
}

// The record -k trusts: an entry holds while the result, the photo and the logo stay as they
// were; any change of one of them, or an entry cut off, does not.
TEST_F(WalkTest, RecordOfResultsMade) {
    put("photo.bmp", Bytes{'B', 'M', 1});
    put("logo.bmp", Bytes{'B', 'M', 2});
    fs::create_directories(path("out/2024"));
    put("out/2024/photo.bmp", Bytes{'B', 'M', 3});
    MadeEntry entry;
    ASSERT_EQ(stamp_named_file(path("out/2024/photo.bmp").c_str(), &entry.result), 0);
    ASSERT_EQ(stamp_named_file(path("photo.bmp").c_str(), &entry.photo), 0);
    ASSERT_EQ(stamp_named_file(path("logo.bmp").c_str(), &entry.logo), 0);
    {
        MadeRecord record;
        name_record(path("out"), &record);
        add_to_record(&record, "2024/photo.bmp", entry);
        add_to_record(&record, "old.bmp", entry);
        close_record(&record);
    }
    // An entry a kill cut off, without its NUL.
    Bytes text = get("out/.tavlok-batch-made");
    const std::string cut = "m1 1 2 3";
    text.insert(text.end(), cut.begin(), cut.end());
    put("out/.tavlok-batch-made", text);
    MadeRecord record;
    read_record(path("out"), &record);
    EXPECT_EQ(record.entries_read, 2u);
    EXPECT_TRUE(made_from(record, "2024/photo.bmp", entry.result, entry.photo, entry.logo));
    EXPECT_FALSE(made_from(record, "2024/other.bmp", entry.result, entry.photo, entry.logo));
    struct Change {
        const char* what;
        FileStamp MadeEntry::*field;
        std::int64_t FileStamp::*number;
    };
    const Change changes[] = {
        {"result length", &MadeEntry::result, &FileStamp::size},
        {"result time", &MadeEntry::result, &FileStamp::nanoseconds},
        {"result change time", &MadeEntry::result, &FileStamp::status_nanoseconds},
        {"photo change time", &MadeEntry::photo, &FileStamp::status_nanoseconds},
        {"photo length", &MadeEntry::photo, &FileStamp::size},
        {"logo time", &MadeEntry::logo, &FileStamp::seconds},
        {"logo change time", &MadeEntry::logo, &FileStamp::status_seconds},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        MadeEntry now = entry;
        (now.*change.field).*change.number += 1;
        EXPECT_FALSE(made_from(record, "2024/photo.bmp", now.result, now.photo, now.logo));
    }
    MadeEntry other_photo = entry;
    other_photo.photo.inode += 1;
    EXPECT_FALSE(made_from(record, "2024/photo.bmp", other_photo.result, other_photo.photo,
                           other_photo.logo));
}

// Which stamps may go into the record: both times of the file older than the step of its times
// in which the stamp was taken. The step is the file clock's tick, or the file system's coarser
// one that the time shows: a change at 101.5 s on FAT (2 s) is given 100 s, which a later change
// in the same two seconds gives again, although the clock had passed 100 s.
TEST(RecordRule, StampsOlderThanTheStepOfTheirClockAreSettled) {
    const struct {
        const char* what;
        FileTime contents, status, clock;
        bool settled;
    } cases[] = {
        {"in the clock's tick", {100, 4000000}, {100, 4000000}, {100, 4000000}, false},
        {"just before it", {100, 3999999}, {100, 3999999}, {100, 4000000}, true},
        {"status time in the tick", {90, 1}, {100, 4000000}, {100, 4000000}, false},
        {"no status time (Windows)", {99, 100}, {0, 0}, {100, 4000000}, true},
        {"contents' time ahead, as a writer set it", {200, 1}, {100, 1}, {100, 4000000}, true},
        {"contents' time in the tick, status before", {100, 4000000}, {99, 1}, {100, 4000000},
         true},
        {"status time ahead of the clock", {90, 1}, {200, 1}, {100, 4000000}, false},
        {"no status time, write time ahead", {200, 1}, {0, 0}, {100, 4000000}, false},
        {"an even second, in its 2 s", {100, 0}, {100, 0}, {101, 500000000}, false},
        {"an even second, 2 s before", {98, 0}, {98, 0}, {101, 500000000}, true},
        {"an odd second, in its 1 s", {101, 0}, {101, 0}, {101, 500000000}, false},
        {"an odd second, before", {99, 0}, {99, 0}, {100, 1}, true},
        {"10 ms steps, in the step", {101, 490000000}, {101, 490000000}, {101, 495000000}, false},
        {"10 ms steps, before", {101, 480000000}, {101, 480000000}, {101, 495000000}, true},
        {"no clock read", {99, 1}, {99, 1}, {0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileStamp stamp{4, c.contents.seconds, c.contents.nanoseconds, c.status.seconds,
                        c.status.nanoseconds, 1, 2, true, 0644, c.clock};
        EXPECT_EQ(stamp_settled(stamp), c.settled);
    }
}

// A record read a chunk at a time: entries of every length across the chunks' ends are all
// read, and one longer than any path, in the middle, is left out without the ones after it.
TEST_F(WalkTest, RecordReadAChunkAtATime) {
    fs::create_directories(path("out"));
    MadeEntry entry{FileStamp{1, 2, 3, 4, 5, 6, 7, true, 0},
                    FileStamp{8, 9, 10, 11, 12, 13, 14, true, 0},
                    FileStamp{15, 16, 17, 18, 19, 20, 21, true, 0}};
    const int kEntries = 3000;
    const auto below = [](int i) {
        return "f" + std::to_string(i) + "/" + std::string(static_cast<std::size_t>(i % 500), 'x');
    };
    {
        MadeRecord record;
        name_record(path("out"), &record);
        for (int i = 0; i < kEntries; ++i) {
            entry.result.inode = static_cast<std::uint64_t>(i);
            add_to_record(&record, below(i), entry);
            if (i == kEntries / 2) {
                close_record(&record);
                Bytes text = get("out/.tavlok-batch-made");
                const std::string huge = "m2 " + std::string(20000, '7') + " huge";
                text.insert(text.end(), huge.begin(), huge.end());
                text.push_back(0);
                put("out/.tavlok-batch-made", text);
            }
        }
        close_record(&record);
    }
    MadeRecord record;
    read_record(path("out"), &record);
    EXPECT_EQ(record.entries_read, static_cast<std::size_t>(kEntries));
    EXPECT_FALSE(record.read_in_part);
    for (int i = 0; i < kEntries; ++i) {
        entry.result.inode = static_cast<std::uint64_t>(i);
        EXPECT_TRUE(made_from(record, below(i), entry.result, entry.photo, entry.logo)) << i;
    }
}

// A record read by a run and mostly superseded is written anew with the last entry of each
// path, whole, the run's own among them; one that holds little else is left as it is.
TEST_F(WalkTest, RecordWrittenAnewWhenMostlySuperseded) {
    fs::create_directories(path("out"));
    ASSERT_EQ(prepare_temporaries(path("out"), 1), 0);
    MadeEntry entry{FileStamp{1, 2, 3, 4, 5, 6, 7, true, 0},
                    FileStamp{8, 9, 10, 11, 12, 13, 14, true, 0},
                    FileStamp{15, 16, 17, 18, 19, 20, 21, true, 0}};
    {
        MadeRecord record;
        name_record(path("out"), &record);
        for (int i = 0; i < 200; ++i) {
            entry.result.inode = static_cast<std::uint64_t>(i);
            add_to_record(&record, i % 2 == 0 ? "a.bmp" : "b.bmp", entry);
        }
        close_record(&record);  // not read: only added to
    }
    const std::size_t long_size = get("out/.tavlok-batch-made").size();
    {
        // The run's own entries are kept: a new path, and one superseding an entry read.
        MadeRecord record;
        read_record(path("out"), &record);
        EXPECT_EQ(record.entries_read, 200u);
        entry.result.inode = 300;
        add_to_record(&record, "c.bmp", entry);
        entry.result.inode = 301;
        add_to_record(&record, "b.bmp", entry);
        close_record(&record);
    }
    EXPECT_LT(get("out/.tavlok-batch-made").size() * 50, long_size);
    MadeRecord record;
    read_record(path("out"), &record);
    EXPECT_EQ(record.entries_read, 3u);
    const struct {
        const char* below;
        std::uint64_t inode;
    } kept[] = {{"a.bmp", 198}, {"b.bmp", 301}, {"c.bmp", 300}};
    for (const auto& k : kept) {
        SCOPED_TRACE(k.below);
        entry.result.inode = k.inode;
        EXPECT_TRUE(made_from(record, k.below, entry.result, entry.photo, entry.logo));
    }
    EXPECT_TRUE(temporaries("out").empty());
}
