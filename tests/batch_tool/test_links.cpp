// tavlok-batch against symbolic links where folders were: a folder of results that is a link
// before the run, a folder of results or of photos swapped for a link while the run goes (an
// atomic exchange of two names, renameat2 RENAME_EXCHANGE, in a loop beside the batch). Results
// are made only below the output folder, and nothing is read from where such a link points.
#include <gtest/gtest.h>

#ifndef __linux__
TEST(FolderLinks, NeedLinuxExchanges) {
    GTEST_SKIP() << "the names are swapped with Linux's renameat2";
}
#else

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "batch_test.h"
#include "bmp_fixture.h"
#include "child_process.h"

namespace fs = std::filesystem;

namespace {

unsigned char other_byte(int x, int y, int k) {
    return static_cast<unsigned char>(255 - x * 5 - y * 11 - k * 3);
}

// Every file below `folder` (a whole path), by its path below it, with its bytes.
std::map<std::string, Bytes> files_below(const std::string& folder) {
    std::map<std::string, Bytes> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        Bytes bytes;
        read_file(it->path().string(), &bytes);
        files[fs::relative(it->path(), folder, ec).string()] = bytes;
    }
    return files;
}

// Swaps the names `a` and `b` (whole paths) again and again, in a thread, until stopped or
// `rounds` exchanges (each pair of them leaves both names as they were).
class Swapper {
public:
    Swapper(std::vector<std::pair<std::string, std::string>> pairs, long rounds)
        : pairs_(std::move(pairs)), rounds_(rounds) {}

    // Whether the kernel and the filesystem exchange the first pair (tried twice, so that
    // nothing changes); else *why says why not.
    bool works(std::string* why) const {
        const auto& pair = pairs_.front();
        for (int i = 0; i < 2; ++i) {
            if (::renameat2(AT_FDCWD, pair.first.c_str(), AT_FDCWD, pair.second.c_str(),
                            RENAME_EXCHANGE) != 0) {
                *why = std::string("renameat2 RENAME_EXCHANGE: ") + std::strerror(errno);
                return false;
            }
        }
        return true;
    }

    void start() {
        thread_ = std::thread([this] {
            for (long done = 0; done < rounds_ && !stop_.load();) {
                for (const auto& pair : pairs_) {
                    for (int i = 0; i < 2; ++i) {
                        if (::renameat2(AT_FDCWD, pair.first.c_str(), AT_FDCWD,
                                        pair.second.c_str(), RENAME_EXCHANGE) == 0) {
                            ++done;
                        }
                    }
                }
                exchanges_.store(done);
            }
        });
    }

    // Stops the thread, with every name back in its place; how many exchanges it made.
    long stop() {
        stop_.store(true);
        thread_.join();
        return exchanges_.load();
    }

private:
    std::vector<std::pair<std::string, std::string>> pairs_;
    long rounds_;
    std::atomic<bool> stop_{false};
    std::atomic<long> exchanges_{0};
    std::thread thread_;
};

}  // namespace

class FolderLinks : public BatchTest {
protected:
    // Runs the batch with `args` while `swapper` swaps; how many exchanges it made meanwhile.
    long batch_while_swapping(const std::vector<std::string>& args, Swapper* swapper,
                              ToolRun* run) {
        Child child;
        if (start_child(batch_program(), args, folder_, ChildOptions{"", false}, &child) != 0) {
            ADD_FAILURE() << "could not start " << batch_program();
            return 0;
        }
        swapper->start();
        int signal_number = 0;
        EXPECT_EQ(finish_child(&child, run, &signal_number), 0);
        const long exchanges = swapper->stop();
        EXPECT_EQ(signal_number, 0) << run->out << run->err;
        return exchanges;
    }

    // The names in the test's folder, beside what the test made there.
    std::set<std::string> top_names() const {
        std::set<std::string> names;
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder_, ec)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
};

// A folder of results that is a symbolic link when the run starts is refused, each photo of it
// with a line and a cause: no result goes where the link points, the others are written.
TEST_F(FolderLinks, ResultFolderThatIsALinkIsRefused) {
    const struct {
        const char* photo;  // below photos/
        const char* link;   // below out/, the link to elsewhere/
    } cases[] = {{"sub/p.bmp", "sub"}, {"a/b/p.bmp", "a/b"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        std::error_code ec;
        fs::remove_all(path("photos"), ec);
        fs::remove_all(path("out"), ec);
        fs::remove_all(path("elsewhere"), ec);
        fs::create_directories(fs::path(path("photos/" + std::string(c.photo))).parent_path());
        fs::create_directories(fs::path(path("out/" + std::string(c.link))).parent_path());
        fs::create_directories(path("elsewhere"));
        put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
        put("photos/" + std::string(c.photo), make_bmp24(4, 4, 0, pattern_byte));
        put("photos/q.bmp", make_bmp24(5, 4, 1, pattern_byte));
        fs::create_directory_symlink(path("elsewhere"), path("out/" + std::string(c.link)));
        const ToolRun run = batch({"-s", "logo.bmp", "-o", "out", "photos"});
        EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
        EXPECT_TRUE(files_below(path("elsewhere")).empty());
        const std::vector<std::string> lines = text_lines(run.out);
        ASSERT_EQ(lines.size(), 3u) << run.out;
        EXPECT_EQ(lines[0], "photos/" + std::string(c.photo) + ": not written: its folder out/" +
                                c.link + " is a symbolic link");
        EXPECT_EQ(lines[1].rfind("tavlok-batch: 1 file has a symbolic link for the folder of its "
                                 "result: ", 0), 0u) << lines[1];
        EXPECT_EQ(summary_line(run.out).rfind("tavlok-batch: 1 marked, 0 not marked, 1 failed",
                                              0), 0u) << run.out;
        expect_same_bytes(get("out/q.bmp"), tavlok_result("photos/q.bmp", "logo.bmp"), "q.bmp");
    }
}

// A folder of results swapped again and again with a link to the photos' folder while the batch
// writes: the photos stay as they were, and nothing is made outside the output folder. Each
// result made is the photo's, wherever the folder holding it is named now.
TEST_F(FolderLinks, ResultFolderSwappedForALinkToThePhotos) {
    const int kPhotos = 300;
    put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
    fs::create_directories(path("photos/sub"));
    for (int i = 0; i < kPhotos; ++i) {
        put("photos/sub/p" + std::to_string(i) + ".bmp", make_bmp24(8 + i % 5, 6, 0, pattern_byte));
    }
    std::map<std::string, Bytes> wanted;
    for (int i = 0; i < kPhotos; ++i) {
        const std::string name = "p" + std::to_string(i) + ".bmp";
        wanted[name] = tavlok_result("photos/sub/" + name, "logo.bmp");
    }
    const std::map<std::string, Bytes> photos = files_below(path("photos"));
    std::set<std::string> top = top_names();
    top.insert("out");
    long exchanges = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::error_code ec;
        fs::remove_all(path("out"), ec);
        fs::create_directories(path("out/sub"));
        fs::create_directory_symlink(path("photos/sub"), path("out/.link"));
        Swapper swapper({{path("out/sub"), path("out/.link")}}, 2000000);
        std::string why;
        if (!swapper.works(&why)) GTEST_SKIP() << why;
        ToolRun run{-1, "", ""};
        exchanges += batch_while_swapping({"-s", "logo.bmp", "-o", "out", "-j", "4", "photos"},
                                          &swapper, &run);
        EXPECT_TRUE(files_below(path("photos")) == photos) << "the photos were changed";
        EXPECT_EQ(top_names(), top);
        EXPECT_EQ(summary_total(summary_line(run.out)), kPhotos) << run.out << run.err;
        // Every result is its photo's, in the folder made for it under either of its names.
        for (const auto& result : files_below(path("out"))) {
            const fs::path name(result.first);
            if (name.filename().string().rfind(".tavlok-batch", 0) == 0) continue;
            const std::string folder = name.parent_path().string();
            EXPECT_TRUE(folder == "sub" || folder == ".link") << result.first;
            const auto want = wanted.find(name.filename().string());
            ASSERT_NE(want, wanted.end()) << result.first;
            expect_same_bytes(result.second, want->second, result.first);
        }
        if (::testing::Test::HasFailure()) break;
    }
    if (exchanges == 0) GTEST_SKIP() << "no exchange came while the batches ran";
}

// A folder of the tree swapped again and again with a link to another folder of pictures while
// the batch walks and reads: nothing of that folder is taken, read or marked.
TEST_F(FolderLinks, TreeFolderSwappedForALinkDuringTheWalk) {
    const int kFolders = 60;
    put("logo.bmp", make_bmp24(3, 2, 3, logo_byte));
    fs::create_directories(path("other"));
    put("other/p.bmp", make_bmp24(9, 7, 1, other_byte));
    put("other/secret.bmp", make_bmp24(9, 7, 1, other_byte));
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < kFolders; ++i) {
        const std::string folder = "tree/d" + std::to_string(i);
        fs::create_directories(path(folder));
        put(folder + "/p.bmp", make_bmp24(4 + i % 3, 4, 0, pattern_byte));
        // Hidden, so that the walk never takes the link by its own name.
        fs::create_directory_symlink(path("other"), path("tree/.l" + std::to_string(i)));
        pairs.emplace_back(path(folder), path("tree/.l" + std::to_string(i)));
    }
    std::map<std::string, Bytes> wanted;
    for (int i = 0; i < kFolders; ++i) {
        const std::string below = "d" + std::to_string(i) + "/p.bmp";
        wanted[below] = tavlok_result("tree/" + below, "logo.bmp");
    }
    const std::map<std::string, Bytes> other = files_below(path("other"));
    long exchanges = 0;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        std::error_code ec;
        fs::remove_all(path("out"), ec);
        Swapper swapper(pairs, 2000000);
        std::string why;
        if (!swapper.works(&why)) GTEST_SKIP() << why;
        ToolRun run{-1, "", ""};
        exchanges += batch_while_swapping({"-s", "logo.bmp", "-o", "out", "-j", "4", "tree"},
                                          &swapper, &run);
        EXPECT_EQ(run.out.find("secret"), std::string::npos) << run.out;
        for (const auto& result : files_below(path("out"))) {
            if (result.first.rfind(".tavlok-batch", 0) == 0) continue;
            const auto want = wanted.find(result.first);
            ASSERT_NE(want, wanted.end()) << "a result of no photo of the tree: " << result.first;
            expect_same_bytes(result.second, want->second, result.first);
        }
        EXPECT_TRUE(files_below(path("other")) == other);
        if (::testing::Test::HasFailure()) break;
    }
    if (exchanges == 0) GTEST_SKIP() << "no exchange came while the batches ran";
}

#endif
