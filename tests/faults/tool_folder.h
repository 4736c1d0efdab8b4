// A fresh folder per test in which the built tool is run, for the fault and largest-file tests:
// files put and read back, inputs checked to be left exactly as they were, and the tool run
// either directly or under tavlok_limited_exec.
#ifndef TAVLOK_TESTS_FAULTS_TOOL_FOLDER_H
#define TAVLOK_TESTS_FAULTS_TOOL_FOLDER_H

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "folder_test.h"
#include "launch.h"

// An input as it was before a run: its bytes and its modification time.
struct KeptInput {
    std::string name;
    Bytes bytes;
    std::filesystem::file_time_type time;
};

class ToolFolder : public FolderTest {
protected:
    ToolFolder() : FolderTest("tavlok-fault-") {}

    // Sets the file's modification time an hour back (so that any rewrite shows, however
    // quickly it follows) and records it with the file's bytes.
    KeptInput keep(const std::string& name) const;
    // The file still has the recorded bytes and modification time.
    void expect_kept(const KeptInput& input) const;
    // Puts in1.bmp and in2.bmp, the default input names, and keeps both.
    std::vector<KeptInput> put_inputs(const Bytes& main_file, const Bytes& second_file) const;
    void expect_kept(const std::vector<KeptInput>& inputs) const;

    // Runs the tool with `args` in the folder, through tavlok_limited_exec with `conditions`
    // when there are any; returns its standard output. Checks what every run shares: exit
    // status 0 and nothing on standard error.
    std::string run(const std::vector<std::string>& args,
                    const std::vector<std::string>& conditions = {}) const;
};

#endif
