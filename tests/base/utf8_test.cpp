#include <gtest/gtest.h>

#include <string>

#include "base/src/utf8.hpp"

namespace {

TEST(utf8, tells_well_formed_text_from_broken_bytes) {
    EXPECT_TRUE(base::utf8::is_valid("Kaffe 25:00 kr åäö €😀"));
    EXPECT_TRUE(base::utf8::is_valid(""));
    const char* broken[] = {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80"};
    for (const char* b : broken) EXPECT_FALSE(base::utf8::is_valid(b)) << b;
}

TEST(utf8, lossy_replaces_each_broken_byte_and_keeps_the_rest) {
    EXPECT_EQ(base::utf8::lossy("ok åäö"), "ok åäö");
    EXPECT_EQ(base::utf8::lossy("a\xff" "b"), "a\uFFFD" "b");
    EXPECT_EQ(base::utf8::lossy("\xc3"), "\uFFFD");
}

TEST(utf8, lossy_by_sequence_replaces_each_broken_sequence_once) {
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    const Case cases[] = {
        {"ok åäö €😀", "ok åäö €😀"},
        {"\xE2\x82\x41", "\uFFFD" "A"},                // a three-byte sequence cut short
        {"\xF0\x9F\x98", "\uFFFD"},                    // cut short at the end
        {"\xF0\x9F\x98\xF0\x9F\x98\x80", "\uFFFD😀"},  // a whole one after a broken one
        {"a\xFF\xFE" "b", "a\uFFFD\uFFFD" "b"},         // bytes that lead nothing, one each
        {"\xC0\xAF", "\uFFFD\uFFFD"},                   // an overlong form
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},        // a surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\x80\x80", "\uFFFD\uFFFD"},                   // lone continuation bytes
    };
    for (const auto& c : cases) EXPECT_EQ(base::utf8::lossy_by_sequence(c.bytes), c.text) << c.bytes;
}

TEST(utf8, code_points_count_characters_not_bytes) {
    EXPECT_EQ(base::utf8::code_points("aå€😀"), U"aå€😀");
    EXPECT_EQ(base::utf8::code_points(""), U"");
    EXPECT_EQ(base::utf8::code_points("a\xff\xc3" "b"), U"a\uFFFD\uFFFD" "b");
}

TEST(utf8, prefix_cuts_whole_characters_as_code_points_counts_them) {
    struct Case {
        std::string_view text;
        std::size_t count;
        std::string_view prefix;
    };
    const Case cases[] = {
        {"Kvitto", 3, "Kvi"},
        {"Kvitto", 6, "Kvitto"},
        {"Kvitto", 60, "Kvitto"},
        {"", 2, ""},
        {"åäö€", 2, "åä"},
        {"å€😀x", 3, "å€😀"},
        {"a\xff\xc3" "bc", 3, "a\xff\xc3"},  // each broken byte is one character
        {"åäö", 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::utf8::prefix(c.text, c.count), c.prefix) << c.text << " " << c.count;
        EXPECT_EQ(base::utf8::length(c.text), base::utf8::code_points(c.text).size()) << c.text;
    }
}

TEST(utf8, trim_removes_unicode_white_space_at_both_ends_only) {
    EXPECT_EQ(base::utf8::trim("  Kaffe  "), "Kaffe");
    EXPECT_EQ(base::utf8::trim("\t\n\xC2\xA0Kaffe latte\xE3\x80\x80\xE2\x80\xA8"), "Kaffe latte");
    EXPECT_EQ(base::utf8::trim("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is no white space
    EXPECT_EQ(base::utf8::trim(" \xC2\xA0 "), "");
    EXPECT_TRUE(base::utf8::is_blank(" \xE3\x80\x80"));
    EXPECT_FALSE(base::utf8::is_blank(" a "));
    EXPECT_EQ(base::utf8::trim(" \xff "), "\xff");
}

TEST(utf8, trim_end_keeps_leading_white_space) {
    EXPECT_EQ(base::utf8::trim_end("  Växel \xC2\xA0\t"), "  Växel");
    EXPECT_EQ(base::utf8::trim_end("   "), "");
    EXPECT_EQ(base::utf8::trim_end("a\xff "), "a\xff");
    EXPECT_EQ(base::utf8::trim_end(""), "");
    // An ASCII byte after a cut-off sequence is a character of its own.
    EXPECT_EQ(base::utf8::trim_end("{\"a\":\"R\xC3}"), "{\"a\":\"R\xC3}");
    EXPECT_EQ(base::utf8::trim_end("}\xE2\x80 \r"), "}\xE2\x80");
    EXPECT_EQ(base::utf8::trim_end("x\x1F"), "x\x1F");  // not white space
}

TEST(utf8, split_white_space_gives_the_words_between_runs_of_white_space) {
    using Words = std::vector<std::string_view>;
    EXPECT_EQ(base::utf8::split_white_space("GET /state HTTP/1.1\r\n"), (Words{"GET", "/state", "HTTP/1.1"}));
    EXPECT_EQ(base::utf8::split_white_space("  GET\t\xE2\x80\x83 /\xC2\xA0x "), (Words{"GET", "/", "x"}));
    EXPECT_EQ(base::utf8::split_white_space("\r\n"), Words{});
    EXPECT_EQ(base::utf8::split_white_space(""), Words{});
    EXPECT_EQ(base::utf8::split_white_space("GET"), Words{"GET"});
}

TEST(utf8, from_latin1_makes_each_byte_the_code_point_of_its_value) {
    EXPECT_EQ(base::utf8::from_latin1(""), "");
    EXPECT_EQ(base::utf8::from_latin1("Kaffe 12"), "Kaffe 12");
    EXPECT_EQ(base::utf8::from_latin1("V\xe4xel \xa0\x85"), "V\xC3\xA4xel \xC2\xA0\xC2\x85");
    EXPECT_EQ(base::utf8::from_latin1(std::string("\x00\x7f\x80\xff", 4)), std::string("\x00\x7f\xC2\x80\xC3\xBF", 6));
    EXPECT_EQ(base::utf8::trim_end(base::utf8::from_latin1("hej\xa0 \x85")), "hej");
}

}  // namespace
