#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "src/nets_ecr.hpp"

namespace {

using namespace tovarn::nets_ecr;
using namespace std::string_literals;
using Lines = std::vector<std::string>;

std::string repeat(char c, std::size_t n) {
    return std::string(n, c);
}

TEST(nets_ecr, golden_messages_the_till_sends) {
    struct Case {
        std::string built;
        std::string expected;
    };
    const Case cases[] = {
        {build_h51_purchase(12345), "Q" + repeat('0', 26) + "00000012345" + "0" + repeat(' ', 11) + "0" + repeat(' ', 11)},
        {build_h51_purchase(-5), "Q" + repeat('0', 26) + "00000000000" + "0" + repeat(' ', 11) + "0" + repeat(' ', 11)},
        {build_h53_admin("16"), "S" + repeat('0', 24) + "16\x1c"},
        {build_h53_admin("12"), "S" + repeat('0', 24) + "12\x1c"},
        {build_h61(20), "aS081100  ;NTS;tovarn;1.0;00000001;        00201  0"},
        {build_h61(150), "aS081100  ;NTS;tovarn;1.0;00000001;        00991  0"},
        {build_h61(7), "aS081100  ;NTS;tovarn;1.0;00000001;        00071  0"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.built, c.expected);
    EXPECT_EQ(build_h51_purchase(12345).size(), 62u);
    EXPECT_EQ(build_h53_admin("10").size(), 28u);
    EXPECT_EQ(build_h61(20).size(), 51u);
}

TEST(nets_ecr, display_texts) {
    struct Case {
        std::string message;
        Display expected;
    };
    const Case cases[] = {
        {"A1 1x;y;hello;world", {"hello;world", true}},
        {"A0 0hello   ", {"hello", false}},
        {"A", {"", false}},
        {"A0 0", {"", false}},
        {"A0 1only;two", {"only;two", false}},  // fewer than three parts: the whole text
        {"A0 0x;y;z", {"x;y;z", false}},        // not in parts
        {"A0 0V\xe4lj konto\xa0", {"V\xC3\xA4lj konto", false}},
        {"A1", {"", true}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_inbound(c.message), Inbound(c.expected)) << c.message;
}

TEST(nets_ecr, print_texts) {
    struct Case {
        std::string message;
        Lines expected;
    };
    const Case cases[] = {
        {"B   line 1\r\nline 2\n\f\f", {"line 1", "line 2", ""}},
        {"B   ", {""}},
        {"B", {""}},
        {"B   one  ", {"one"}},
        {"B   \xc5\x72sj\xf6\n  kvitto", {"\xC3\x85rsj\xC3\xB6", "  kvitto"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_inbound(c.message), Inbound(PrintText{c.expected})) << c.message;
}

TEST(nets_ecr, local_mode_results) {
    struct Case {
        std::string message;
        LocalModeResult expected;
    };
    const Case cases[] = {
        {"D 000 1234;1200;x;y;AUTH42", {true, "1234", "1200", "AUTH42"}},
        {"DX000 1234;1200;x;y;AUTH42", {false, "1234", "1200", "AUTH42"}},
        {"D", {false, "", "", ""}},
        {"D 000", {true, "", "", ""}},
        {"D 000  1234 ; 1200 ", {true, "1234", "1200", ""}},
        {"D 000 ;;;;  A1 ;more", {true, "", "", "A1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_inbound(c.message), Inbound(LocalMode{c.expected})) << c.message;
}

TEST(nets_ecr, send_data_blocks) {
    const std::string eight = "12345678";
    EXPECT_EQ(parse_inbound("I07" + eight + "Thank you  "), Inbound(SendData{{"07", Info{"Thank you"}}}));
    EXPECT_EQ(parse_inbound("I01" + eight + "SITE01S0120261216120000"),
              Inbound(SendData{{"01", ReportHeader{"SITE01", "S01", "20261216120000"}}}));
    EXPECT_EQ(parse_inbound("I01" + eight + " AB   7  2026"), Inbound(SendData{{"01", ReportHeader{"AB", "7", ""}}}));
    EXPECT_EQ(parse_inbound("I09" + eight + " raw "), Inbound(SendData{{"09", Other{" raw "}}}));
    EXPECT_EQ(parse_inbound("I02" + eight), Inbound(SendData{{"02", std::vector<IssuerTotals>{}}}));
    EXPECT_EQ(parse_inbound("I07" + eight.substr(1)), Inbound(Unrecognised{'I'}));
}

TEST(nets_ecr, issuer_totals) {
    const std::string record = "010003-000000100000000000050000000000007";
    ASSERT_EQ(record.size(), 40u);
    const IssuerTotals first{"01", 3, -10000, 500, 7};
    struct Case {
        std::string payload;
        std::vector<IssuerTotals> expected;
    };
    const Case cases[] = {
        {"", {}},
        {record.substr(0, 39), {}},
        {record, {first}},
        {record + "\x1c", {first}},
        {record + "IGNORED\x1c" + record.substr(0, 39) + "\x1c" + "02" "  12" "+" "         9 " "   abc     " "0000000001 ",
         {first, {"02", 12, 9, 0, 1}}},
        {"03" "0001" " " "00000000500" "00000000000" "00000000000", {{"03", 1, 500, 0, 0}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_issuer_totals(c.payload), c.expected) << c.payload;
        EXPECT_EQ(parse_inbound("I05" + repeat('x', 8) + c.payload), Inbound(SendData{{"05", c.expected}}));
    }
}

TEST(nets_ecr, number_fields_read_as_zero_unless_well_formed) {
    struct Case {
        std::string field;
        std::int64_t expected;
    };
    const Case cases[] = {
        {" +12 ", 12},   {"-7", -7},    {"0042", 42},   {"", 0},
        {"-", 0},        {"+", 0},      {"1a", 0},      {std::string(20, '9'), 0},
        {"9223372036854775807", INT64_MAX},             {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", 0},     {"1 2", 0},     {"\xa0" "5\t", 5},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_number(c.field), c.expected) << c.field;
}

TEST(nets_ecr, status_messages) {
    struct Case {
        std::string message;
        TerminalStatus expected;
    };
    const Case cases[] = {
        {"b", {true, true, "", "", ""}},
        {"bX", {false, true, "", "", ""}},
        {"b X", {true, false, "", "", ""}},
        {"b  12345678SITE01v1.2", {true, true, "12345678", "SITE01", "v1.2"}},
        {"b  1234 678SITE", {true, true, "1234 678", "", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_inbound(c.message), Inbound(Status{c.expected})) << c.message;
}

TEST(nets_ecr, housekeeping_and_unknown_kinds) {
    EXPECT_EQ(parse_inbound("C"), Inbound(ResetTimer{}));
    EXPECT_EQ(parse_inbound("[00]"), Inbound(Ack{}));
    EXPECT_EQ(parse_inbound("`"), Inbound(InfoRequest{}));
    EXPECT_EQ(parse_inbound("Zzz"), Inbound(Unrecognised{'Z'}));
    EXPECT_EQ(parse_inbound("\xff"), Inbound(Unrecognised{0xff}));
    EXPECT_EQ(parse_inbound(""), Inbound(Unrecognised{0}));
}

// Every kind, cut at every length, parses without reading past the end.
TEST(nets_ecr, every_kind_cut_at_every_length_parses) {
    const std::string full[] = {
        "A1 1x;y;hello;world",
        "B   line 1\r\nline 2\n\f",
        "D 000 1234567890123456;1200;x;y;AUTH42",
        "I0112345678SITE01S0120261216120000",
        "I0212345678010003-000000100000000000050000000000007",
        "I0712345678Thank you",
        "b  12345678SITE01v1.2",
    };
    for (const auto& message : full) {
        for (std::size_t n = 0; n <= message.size(); ++n) {
            // A heap copy of exactly n bytes, so that the sanitizer sees any overread.
            const std::string cut = message.substr(0, n);
            const Inbound parsed = parse_inbound(cut);
            if (n == 0) {
                EXPECT_EQ(parsed, Inbound(Unrecognised{0}));
            }
        }
    }
    EXPECT_EQ(parse_inbound("I0112345678SITE"), Inbound(SendData{{"01", ReportHeader{"", "", ""}}}));
}

TEST(nets_ecr, card_numbers_are_masked_but_for_the_last_four_digits) {
    struct Case {
        std::string text;
        std::string masked;
    };
    const Case cases[] = {
        {"1234567890123456", "************3456"},
        {"1234", "1234"},
        {"", ""},
        {"5678 90XX 1234", "**** **XX 1234"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_pan(c.text), c.masked);
    const std::string message = "D 0001234567890123456;1200";
    const auto span = pan_span(message);
    ASSERT_TRUE(span);
    EXPECT_EQ(message.substr(span->offset, span->length), "1234567890123456");
    EXPECT_FALSE(pan_span("D 000"));
    EXPECT_FALSE(pan_span("A1 1x;y;hello"));
}

}  // namespace
