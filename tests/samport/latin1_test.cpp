#include "samport/src/latin1.hpp"

#include <gtest/gtest.h>

TEST(Latin1, EncodesUpToU00FFAndReplacesTheRest) {
    EXPECT_EQ(samport::latin1("\xC3\x85\xC3\xA4\xC3\xB6 \xE2\x82\xAC"), "\xC5\xE4\xF6 ?");
    EXPECT_EQ(samport::latin1(""), "");
    EXPECT_EQ(samport::latin1(std::string_view("a\0b", 3)), std::string("a\0b", 3));
    // A broken byte is one character that Latin-1 cannot hold.
    EXPECT_EQ(samport::latin1("x\xFFy"), "x?y");
}
