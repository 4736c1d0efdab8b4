/*
 * Gives each test a temporary folder before its body and removes it afterwards, with files reached
 * by bare name in between.
 */
#include "folder_test.h"

#include <filesystem>
#include <system_error>

#include "temp_folder.h"

namespace fs = std::filesystem;

void FolderTest::SetUp() { ASSERT_EQ(make_temp_folder(prefix_, &folder_), 0); }

void FolderTest::TearDown() {
    std::error_code ec;
    // With an error code given, a failed removal neither throws nor fails the test.
    fs::remove_all(folder_, ec);
}

void FolderTest::put(const std::string& name, const Bytes& bytes) const {
    ASSERT_TRUE(write_file(path(name), bytes)) << name;
}

Bytes FolderTest::get(const std::string& name) const {
    Bytes bytes;
    EXPECT_TRUE(read_file(path(name), &bytes)) << name;
    return bytes;
}

std::set<std::string> FolderTest::listing() const {
    std::set<std::string> names;
    std::error_code ec;
    // A folder that cannot be opened yields an empty set.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_, ec)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}
