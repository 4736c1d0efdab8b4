// The checker's text builder called in-process: texts of every length come out whole, those at
// the edge of its fixed buffer too.
#include <gtest/gtest.h>

#include <string>

#include "check/reasons.h"

TEST(CheckText, TextsOfEveryLengthAreAppendedWhole) {
    for (std::size_t length : {0u, 1u, 510u, 511u, 512u, 513u, 5000u}) {
        SCOPED_TRACE(length);
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + i % 26));
        std::string out = "before:";
        append(&out, "%s", text.c_str());
        EXPECT_EQ(out, "before:" + text);
    }
}
