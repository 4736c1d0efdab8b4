// The batch recipes of README.md, read from the README itself and run as a user would paste
// them: from a folder holding photos/ and logo.bmp, with tavlok found on the PATH. The photos'
// names hold spaces, |, &, \, ', a leading - and newlines, and two faulty files lie among the good
// ones. Every fault line must come once, as "NAME:LINE" with the file's exact name; every result
// must be the file that a single run of tavlok writes, and the photos must stay as they were.
// Before the run, tavlok-check names each faulty file once ("NAME: VERDICT: reason"). Lines of
// any other form (notes of parallel or rsync, the checker's fix lines) are allowed.
#include <gtest/gtest.h>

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
#include "folder_test.h"
#include "launch.h"

namespace fs = std::filesystem;

namespace {

struct Recipe {
    std::string language;  // the fence's info string
    std::string code;
};

// The fenced blocks that follow a line "<!-- batch recipe: NAME -->", by NAME.
std::map<std::string, Recipe> read_recipes(const std::string& readme_path) {
    std::map<std::string, Recipe> recipes;
    std::ifstream readme(readme_path);
    const std::string marker = "<!-- batch recipe: ";
    std::string line;
    while (std::getline(readme, line)) {
        if (line.compare(0, marker.size(), marker) != 0) continue;
        const std::size_t end = line.find(" -->", marker.size());
        const std::string name = line.substr(marker.size(), end - marker.size());
        std::string fence;
        if (!std::getline(readme, fence) || fence.compare(0, 3, "```") != 0) continue;
        Recipe recipe{fence.substr(3), ""};
        while (std::getline(readme, line) && line != "```") recipe.code += line + "\n";
        recipes[name] = recipe;
    }
    return recipes;
}

enum class Kind { good, cut_short, paletted };

struct Photo {
    const char* name;
    Kind kind;
};

const Photo kPhotos[] = {
    {"plain.bmp", Kind::good},
    {"two words.bmp", Kind::good},
    {"a|b.bmp", Kind::good},
    {"c&d.bmp", Kind::good},
    {"back\\slash.bmp", Kind::good},
    {"it's.bmp", Kind::good},
    {"-x.bmp", Kind::good},
    {"new\nline.bmp", Kind::good},
    // One fault line: the file is shorter than its header says.
    {"-cut short |&\\'\n.bmp", Kind::cut_short},
    // One fault line for each of the 100 rows of the overlap, more than a pipe takes in one
    // piece, so that lines of runs in parallel could mix.
    {"-8 bit & 'paletted' |\\\n.bmp", Kind::paletted},
};

// Good photos are 24-bit, 120 rows high and of different widths, so that each result differs.
Bytes make_photo(Kind kind, int index) {
    if (kind == Kind::paletted) return make_file(1078 + 12 * 100, 12, 100, 1078 + 12 * 100);
    const int width = 20 + index;
    Bytes photo = make_bmp24(width, 120, (4 - 3 * width % 4) % 4, pattern_byte);
    if (kind == Kind::cut_short) photo.resize(photo.size() - 7);
    return photo;
}

// What tavlok-check says of a photo that is not overlaid.
const char* expected_verdict(Kind kind) {
    return kind == Kind::paletted ? "not overlaid" : "refused";
}

unsigned char logo_byte(int x, int y, int k) {
    return static_cast<unsigned char>((x + y) * 29 + k * 83);
}

// The lines of `text` that begin with "Chyba:", each without its newline.
std::vector<std::string> fault_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 6, "Chyba:") == 0) lines.push_back(line);
    }
    return lines;
}

// How often `start` stands at the beginning of a line of `text`.
long count_at_line_starts(const std::string& text, const std::string& start) {
    long count = 0;
    for (std::size_t at = text.find(start); at != std::string::npos;
         at = text.find(start, at + 1)) {
        if (at == 0 || text[at - 1] == '\n') ++count;
    }
    return count;
}

bool read_if_there(const std::string& path, Bytes* bytes) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && read_file(path, bytes);
}

// Runs `command` with /bin/sh in `folder`; returns its standard output.
std::string shell_output(const std::string& command, const std::string& folder) {
    ToolRun run{-1, "", ""};
    if (run_host("/bin/sh", {"-c", command}, folder, &run) != 0) return "";
    return run.out;
}

struct Case {
    const char* recipe;  // the name in the README's marker
    const char* shell;   // the shell the recipe is pasted into
    const char* needs;   // programs the recipe needs besides tavlok and the shell's basics
};

const Case kCases[] = {
    {"loop", "/bin/sh", ""},
    {"loop", "/bin/bash", ""},
    {"xargs", "/bin/sh", ""},
    {"xargs", "/bin/bash", ""},
    {"parallel", "/bin/sh", "parallel"},
    {"parallel", "/bin/bash", "parallel"},
    // ssh is replaced by fake_ssh.sh (through PARALLEL_SSH): host1 and host2 are folders of this
    // machine, so that the copying to and from the other machines and their quoting are tested.
    {"several machines", "/bin/sh", "parallel rsync"},
    {"several machines", "/bin/bash", "parallel rsync"},
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string name = std::string(info.param.recipe) + "_" +
                       fs::path(info.param.shell).filename().string();
    for (char& c : name) {
        if (c == ' ') c = '_';
    }
    return name;
}

class BatchRecipe : public FolderTest, public ::testing::WithParamInterface<Case> {
protected:
    BatchRecipe() : FolderTest("tavlok-batch-") {}

    void SetUp() override {
        FolderTest::SetUp();
        if (HasFatalFailure()) return;
        for (const char* folder : {"home", "home/remotes", "photos", "single", "tools"}) {
            fs::create_directory(folder_ + "/" + folder);
        }
        // Photos of different sizes take different times to load, and a job in parallel ends
        // while others are still loading; with files this small, the recipes see that only
        // through a tavlok that waits 0 to 0.4 s, by the job's number, before it starts. In the
        // several-machines recipe this is what shows jobs on one machine removing each other's
        // folders.
        const std::string slow_tavlok = folder_ + "/tools/tavlok";
        const std::string script = "#!/bin/sh\nsleep 0.$(( ${PARALLEL_SEQ:-0} % 5 ))\nexec '" +
                                   launcher_folder() + "/tavlok' \"$@\"\n";
        ASSERT_TRUE(write_file(slow_tavlok, Bytes(script.begin(), script.end())));
        fs::permissions(slow_tavlok, fs::perms::owner_all);
        // The tools under test come first on the PATH; HOME is the case's own, for what
        // parallel keeps there.
        std::string search_path = folder_ + "/tools:" + launcher_folder();
        const char* old_path = std::getenv("PATH");
        search_path += std::string(":") + (old_path != nullptr ? old_path : "/usr/bin:/bin");
        ASSERT_EQ(::setenv("PATH", search_path.c_str(), 1), 0);
        ASSERT_EQ(::setenv("HOME", (folder_ + "/home").c_str(), 1), 0);
        ASSERT_EQ(::setenv("PARALLEL_SSH", TAVLOK_FAKE_SSH, 1), 0);
    }
};

TEST_P(BatchRecipe, FaultsOnceWithTheirNamesResultsAsSingleRuns) {
    const Case& c = GetParam();
    const std::map<std::string, Recipe> recipes = read_recipes(TAVLOK_README);
    const auto found = recipes.find(c.recipe);
    ASSERT_NE(found, recipes.end()) << "README.md has no batch recipe \"" << c.recipe << "\"";
    const Recipe& recipe = found->second;
    ASSERT_EQ(recipe.language, "sh") << "the recipes are for any POSIX shell";
    std::error_code ec;
    ASSERT_TRUE(fs::exists(c.shell, ec)) << c.shell;
    std::istringstream needs(c.needs);
    for (std::string program; needs >> program;) {
        if (shell_output("command -v " + program, folder_).empty()) {
            GTEST_SKIP() << program << " is not installed";
        }
    }

    // The photos, and what a single run of tavlok prints and writes for each.
    const Bytes logo = make_bmp24(8, 100, 0, logo_byte);
    ASSERT_TRUE(write_file(folder_ + "/logo.bmp", logo));
    std::vector<Bytes> photos;
    std::vector<std::vector<std::string>> expected_faults;
    for (const Photo& photo : kPhotos) {
        const std::string name = photo.name;
        photos.push_back(make_photo(photo.kind, static_cast<int>(photos.size())));
        ASSERT_TRUE(write_file(folder_ + "/photos/" + name, photos.back()));
        ToolRun single{-1, "", ""};
        ASSERT_EQ(run_built("tavlok",
                            {"-fi1c", "photos/" + name, "-fi2c", "logo.bmp", "-foc",
                             "single/" + name, "-typl", "0"},
                            folder_, &single),
                  0);
        expected_faults.push_back(fault_lines(single.out));
        ASSERT_EQ(expected_faults.back().empty(), photo.kind == Kind::good) << name;
    }

    // In the loop, each grep that starts is counted: one for every file done well would cost
    // more than tavlok's own run on a small photo.
    const std::string grep_starts = folder_ + "/grep-starts";
    if (std::string(c.recipe) == "loop") {
        std::string grep = shell_output("command -v grep", folder_);
        while (!grep.empty() && grep.back() == '\n') grep.pop_back();
        ASSERT_FALSE(grep.empty()) << "no grep on the PATH";
        const std::string script = "#!/bin/sh\necho >>'" + grep_starts + "'\nexec '" + grep +
                                   "' \"$@\"\n";
        ASSERT_TRUE(write_file(folder_ + "/tools/grep", Bytes(script.begin(), script.end())));
        fs::permissions(folder_ + "/tools/grep", fs::perms::owner_all);
    }

    ToolRun run{-1, "", ""};
    ASSERT_EQ(run_host(c.shell, {"-c", recipe.code}, folder_, &run), 0);
    SCOPED_TRACE("the recipe printed:\n" + run.out + "\nand on standard error:\n" + run.err);
    if (std::string(c.recipe) == "loop") {
        Bytes starts;
        read_if_there(grep_starts, &starts);
        long faulty = 0;
        for (const Photo& photo : kPhotos) faulty += photo.kind == Kind::good ? 0 : 1;
        EXPECT_LE(static_cast<long>(starts.size()), faulty)
            << "the loop starts a grep for a file done well";
    }

    std::size_t index = 0;
    for (const Photo& photo : kPhotos) {
        const std::string name = photo.name;
        const std::vector<std::string>& faults = expected_faults[index];
        SCOPED_TRACE("photos/" + name);
        EXPECT_EQ(count_at_line_starts(run.out, "photos/" + name + ":Chyba:"),
                  static_cast<long>(faults.size()));
        // tavlok-check names each faulty file once, before tavlok's lines for it, and no good one.
        const std::string verdict = "photos/" + name + ": " + expected_verdict(photo.kind) + ": ";
        EXPECT_EQ(count_at_line_starts(run.out, "photos/" + name + ": "),
                  photo.kind == Kind::good ? 0 : 1);
        if (photo.kind != Kind::good) {
            EXPECT_EQ(count_at_line_starts(run.out, verdict), 1);
            EXPECT_LT(run.out.find(verdict), run.out.find("photos/" + name + ":Chyba:"));
        }
        std::map<std::string, long> wanted;
        for (const std::string& line : faults) ++wanted[line];
        for (const auto& [line, times] : wanted) {
            EXPECT_EQ(count_at_line_starts(run.out, "photos/" + name + ":" + line + "\n"), times)
                << line;
        }

        Bytes single_result, batch_result, photo_now;
        const bool single_wrote = read_if_there(folder_ + "/single/" + name, &single_result);
        EXPECT_EQ(read_if_there(folder_ + "/marked/" + name, &batch_result), single_wrote);
        EXPECT_EQ(first_difference(batch_result, single_result), -1);
        EXPECT_TRUE(read_file(folder_ + "/photos/" + name, &photo_now));
        EXPECT_EQ(first_difference(photo_now, photos[index]), -1) << "the photo changed";
        ++index;
    }
    EXPECT_EQ(count_at_line_starts(run.out, "Chyba:"), 0) << "a fault line without its file's name";

    // Nothing else in marked/ or photos/, and no copy left on the other machines.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_ + "/marked", ec)) {
        EXPECT_TRUE(fs::exists(folder_ + "/single/" + entry.path().filename().string()))
            << entry.path().filename();
    }
    long in_photos = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_ + "/photos", ec)) {
        (void)entry;
        ++in_photos;
    }
    EXPECT_EQ(in_photos, static_cast<long>(std::size(kPhotos)));
    for (const fs::directory_entry& entry :
         fs::recursive_directory_iterator(folder_ + "/home/remotes", ec)) {
        EXPECT_FALSE(entry.is_regular_file()) << entry.path() << " was left on a remote machine";
    }
    Bytes logo_now;
    EXPECT_TRUE(read_file(folder_ + "/logo.bmp", &logo_now));
    EXPECT_EQ(first_difference(logo_now, logo), -1) << "the logo changed";
}

INSTANTIATE_TEST_SUITE_P(Readme, BatchRecipe, ::testing::ValuesIn(kCases), case_name);

// The page's text with the escapes its examples use turned back into the characters they stand for.
std::string manual_text(const std::string& page_path) {
    std::ifstream page(page_path);
    std::ostringstream whole;
    whole << page.rdbuf();
    std::string text = whole.str();
    const std::pair<std::string, std::string> escapes[] = {
        {"\\-", "-"}, {"\\(aq", "'"}, {"\\(ha", "^"}, {"\\e", "\\"}};
    std::string plain;
    for (std::size_t at = 0; at < text.size();) {
        bool replaced = false;
        for (const auto& [escape, character] : escapes) {
            if (text.compare(at, escape.size(), escape) == 0) {
                plain += character;
                at += escape.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) plain += text[at++];
    }
    return plain;
}

// The manual's examples of batch use are the README's recipes, letter for letter.
TEST(BatchRecipes, TheManualShowsTheReadmesLoopAndXargsRecipes) {
    const std::map<std::string, Recipe> recipes = read_recipes(TAVLOK_README);
    const std::string manual = manual_text(TAVLOK_MANUAL);
    for (const char* name : {"loop", "xargs"}) {
        const auto found = recipes.find(name);
        ASSERT_NE(found, recipes.end()) << name;
        EXPECT_NE(manual.find(found->second.code), std::string::npos)
            << "docs/tavlok.1 does not show the README's " << name << " recipe:\n"
            << found->second.code;
    }
}

}  // namespace
