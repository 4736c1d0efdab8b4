// What the tests of the batch guide's recipes share: the recipes read from docs/batch.md by their
// markers, the photos with awkward names and faulty files among them, the folder a recipe runs in
// (with the tools under test first on the PATH), and the checks of what a run leaves: results as
// single runs of tavlok write them, one line for each photo that is not marked, summaries that
// add up.
#ifndef TAVLOK_TESTS_BATCH_RECIPE_FOLDER_H
#define TAVLOK_TESTS_BATCH_RECIPE_FOLDER_H

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bmp_fixture.h"
#include "folder_test.h"

struct Recipe {
    std::string language;  // the fence's info string
    std::string code;
};

// The fenced blocks that follow a line "<!-- batch recipe: NAME -->", by NAME.
std::map<std::string, Recipe> read_recipes(const std::string& guide_path);

enum class Kind { good, cut_short, paletted };

struct Photo {
    const char* name;
    Kind kind;
};

inline const Photo kPhotos[] = {
    {"plain.bmp", Kind::good},
    {"UPPER.BMP", Kind::good},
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
Bytes make_photo(Kind kind, int index);
// What tavlok-check says of a photo that is not overlaid.
const char* expected_verdict(Kind kind);
unsigned char logo_byte(int x, int y, int k);

// How often `start` stands at the beginning of a line of `text`.
long count_at_line_starts(const std::string& text, const std::string& start);
bool read_if_there(const std::string& path, Bytes* bytes);
// Runs `command` with /bin/sh in `folder`; returns its standard output.
std::string shell_output(const std::string& command, const std::string& folder);

struct Case {
    const char* recipe;  // the name in the guide's marker
    const char* shell;   // the shell the recipe is pasted into
    const char* needs;   // programs the recipe needs besides tavlok and the shell's basics
};


// The sums of the summary lines ("tavlok-batch: M marked, N not marked, F failed, S skipped; ...")
// in `report`, one per run of tavlok-batch, and how many of them say the run was interrupted by
// SIGTERM.
struct Summaries {
    long lines, marked, not_marked, failed, skipped, interrupted;
};
Summaries add_up_summaries(const std::string& report);

// Starts `shell -c code` in `folder`, standard input from the null device, standard output and
// standard error into the files report.txt and errors.txt there. Returns its process id, or -1.
pid_t start_shell(const std::string& shell, const std::string& code, const std::string& folder);
// Waits for the process `pid`: its exit status, or 128 + the signal that ended it.
int wait_for_exit(pid_t pid);

// Polls `condition` every 2 ms for at most `seconds`; returns whether it came true.
template <typename Condition>
bool wait_until(Condition condition, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string read_text(const std::string& path);
// The processes of this machine, by id.
std::vector<pid_t> all_processes();
// A child of `parent` that has `word` among the words of its command line, or -1.
pid_t child_with_word(pid_t parent, const std::string& word);
// How many processes work in `folder` or below it: the recipe's, and the other machines'.
long processes_in(const std::string& folder);
// The regular files below `folder`, by their paths relative to it; a file that goes away while
// they are listed (a temporary renamed) may or may not be among them.
std::vector<std::string> files_below(const std::string& folder);
// Whether marked/ in `folder` holds a file under a result's name (not hidden, as temporaries are).
bool has_a_result(const std::string& folder);

// A folder for a recipe to run in, with photos/, single/ and the other machines' homes, and the
// tools under test first on the PATH.
class RecipeFolder : public FolderTest {
protected:
    RecipeFolder() : FolderTest("tavlok-batch-") {}

    void SetUp() override;

    // The batch guide's recipe `name`, once the case's shell and the programs it needs are there:
    // a fatal failure when the guide has no such recipe, a skip when a program is missing.
    void find_recipe(const std::string& name, const Case& c, Recipe* recipe);
};

// What the photos of a recipe's test are, and what their results are held against.
enum class Photos {
    bmp,        // in one folder; each result as a single run of tavlok writes it
    converted,  // in one folder; the results as one local run of tavlok-batch --convert gives
    tree,       // as converted, with a tree below of every format, names repeated in other
                // folders, hidden files and folders and a file of another kind
};

class BatchProgramRecipe : public RecipeFolder {
protected:
    // The logo, the photos (the awkward names and `plain` more of `width` x 64 pixels, each with
    // bytes of its own), and in reference/ what each should become: what a single run of
    // tavlok writes, or one local run of tavlok-batch --convert over photos/. Skips for a tree
    // where ImageMagick's convert is not there to make its JPEG and PNG photos.
    void make_photos(int plain, int width, Photos photos = Photos::bmp);

    // Every file in marked/ is the whole result of a photo that tavlok overlays, and nothing else
    // is there but the batch's record and, with `copies_cut_short`, the hidden temporaries of
    // rsync's copies (of results or of the record) stopped halfway, ".NAME.XXXXXX"; returns how
    // many results there are.
    long check_results_whole(bool copies_cut_short = false);

    // The photos that tavlok does not overlay are each named once in `report` with their
    // verdict, followed by the block of causes, the others not at all (converted: the lines
    // naming a photo are the local run's); the photos and the logo are as they were.
    void check_report_and_inputs(const std::string& report);

    // After an interrupt, what the other machines keep is the work folders of the jobs that were
    // running, at most two a machine, each holding whole copies of the logo and of its photos and
    // whole results only (and the batch's record of them).
    void check_left_on_other_machines();

    Bytes logo_;
    std::vector<std::string> names_;
    std::vector<Kind> kinds_;
    std::vector<Bytes> photos_;
    bool converted_ = false;
    std::string local_report_;  // converted: what the local run printed
    long good_ = 0;             // photos that are marked
    long not_marked_ = 0;       // photos that are not
};

// The lines of `report` that name one photo each ("photos/..."), sorted: runs in parallel print
// them in their own order.
std::vector<std::string> photo_lines(const std::string& report);

#endif
