/*
 * Prepares a run's inputs, runs the tool and checks afterwards that the inputs were left alone.
 * Inputs have to be put and kept before run, because a record taken afterwards would only compare
 * a file with itself. The checks made here are non-fatal, so one failure does not hide the next.
 */
#include "tool_folder.h"

#include <chrono>
#include <system_error>

namespace fs = std::filesystem;

KeptInput ToolFolder::keep(const std::string& name) const {
    std::error_code ec;
    fs::last_write_time(path(name), fs::last_write_time(path(name), ec) - std::chrono::hours(1),
                        ec);
    // The time is read back instead of computed, so a file system that rounds times still compares
    // equal later.
    KeptInput kept{name, get(name), fs::last_write_time(path(name), ec)};
    EXPECT_FALSE(ec) << name;
    return kept;
}

void ToolFolder::expect_kept(const KeptInput& input) const {
    std::error_code ec;
    EXPECT_EQ(first_difference(get(input.name), input.bytes), -1) << input.name << " changed";
    EXPECT_TRUE(fs::last_write_time(path(input.name), ec) == input.time)
        << input.name << " was written to";
}

std::vector<KeptInput> ToolFolder::put_inputs(const Bytes& main_file,
                                              const Bytes& second_file) const {
    put("in1.bmp", main_file);
    put("in2.bmp", second_file);
    return {keep("in1.bmp"), keep("in2.bmp")};
}

void ToolFolder::expect_kept(const std::vector<KeptInput>& inputs) const {
    for (const KeptInput& input : inputs) expect_kept(input);
}

std::string ToolFolder::run(const std::vector<std::string>& args,
                            const std::vector<std::string>& conditions) const {
    std::string program = "tavlok";
    std::vector<std::string> words = args;
    if (!conditions.empty()) {
        // The limiter is started instead, and "--" ends its conditions: args {-typl, 0} become the
        // conditions, --, tavlok's own start words, -typl, 0.
        program = "tavlok_limited_exec";
        words = conditions;
        words.push_back("--");
        const std::vector<std::string> tavlok = built_program_words("tavlok");
        words.insert(words.end(), tavlok.begin(), tavlok.end());
        words.insert(words.end(), args.begin(), args.end());
    }
    ToolRun result{-1, "", ""};
    EXPECT_EQ(run_built(program, words, folder_, &result), 0) << "could not run the tool";
    EXPECT_EQ(result.exit_status, 0) << "the tool did not exit with status 0";
    EXPECT_EQ(result.err, "");
    return result.out;
}
