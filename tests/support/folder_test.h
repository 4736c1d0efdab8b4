// The fixture of the tests that run a program on files: a fresh temporary folder of its own for
// each test, removed afterwards, with files put into it and read back by name.
#ifndef TAVLOK_TESTS_FOLDER_TEST_H
#define TAVLOK_TESTS_FOLDER_TEST_H

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "bmp_fixture.h"

class FolderTest : public ::testing::Test {
protected:
    // `prefix` begins the folder's name, so that a folder left behind tells which tests made it.
    explicit FolderTest(const char* prefix) : prefix_(prefix) {}

    void SetUp() override;
    void TearDown() override;

    std::string path(const std::string& name) const { return folder_ + "/" + name; }
    void put(const std::string& name, const Bytes& bytes) const;
    Bytes get(const std::string& name) const;
    // The names in the folder, sorted.
    std::set<std::string> listing() const;

    std::string folder_;

private:
    const char* prefix_;
};

#endif
