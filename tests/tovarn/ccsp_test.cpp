#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/ccsp.hpp"

namespace {

using tovarn::ccsp::build_ccsp;
using tovarn::ccsp::CcspMsg;
using tovarn::ccsp::parse_ccsp;
using tovarn::ccsp::parse_ccsp_first;
using tovarn::ccsp::parse_fields;
using Fields = std::vector<std::string>;

std::string frame(std::string_view command, const Fields& fields = {}) {
    auto built = build_ccsp(command, fields);
    EXPECT_TRUE(built) << built.error();
    return built ? *built : std::string();
}

// A frame of the given body with a correct length and checksum, for bodies
// that the writer would never produce.
std::string raw_frame(std::string_view body) {
    std::string f = "#!#";
    char length[4];
    std::snprintf(length, sizeof length, "%03zX", body.size() + 9);
    f += length;
    f += body;
    unsigned char sum = 0;
    for (const char c : f) sum ^= static_cast<unsigned char>(c);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", sum);
    return f + hex + "\r";
}

TEST(ccsp, golden_frames_both_ways) {
    struct Case {
        const char* command;
        Fields fields;
        std::string bytes;
    };
    const Case cases[] = {
        {"ST", {}, "#!#00D#ST#62\r"},
        {"SIQ", {}, "#!#00E#SIQ#2F\r"},
        {"IQ", {}, "#!#00D#IQ#7D\r"},
        {"SQ", {}, "#!#00D#SQ#67\r"},
        {"ACK", {}, "#!#00E#ACK#2D\r"},
        {"NAK", {"1"}, "#!#010#NAK#1#46\r"},
        {"SR", {"ABC", "123"}, "#!#015#SR#ABC#123#64\r"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frame(c.command, c.fields), c.bytes) << c.command;
        // One byte more: a frame is read only when the data is longer than 12 bytes.
        EXPECT_EQ(parse_ccsp(c.bytes + "x"), (CcspMsg{c.command, c.fields})) << c.command;
    }
    EXPECT_EQ(frame("ST").size(), 13u);
}

TEST(ccsp, fields_are_escaped_and_read_back) {
    struct Case {
        Fields written;
        std::string body;
        Fields read;
    };
    const Case cases[] = {
        {{"A", "", "B"}, "#RH#A# #B#", {"A", " ", "B"}},
        {{"X#Y"}, "#RH#X##Y#", {"X#Y"}},
        {{"#"}, "#RH####", {"#"}},
        {{""}, "#RH# #", {" "}},
        {{"Åäö€"}, "#RH#Åäö€#", {"Åäö€"}},
    };
    for (const auto& c : cases) {
        const auto bytes = frame("RH", c.written);
        EXPECT_EQ(bytes.substr(6, bytes.size() - 9), c.body);
        const auto back = parse_ccsp(bytes + "\n");
        ASSERT_TRUE(back) << c.body;
        EXPECT_EQ(back->fields, c.read) << c.body;
    }
}

TEST(ccsp, splitting_fields) {
    struct Case {
        std::string text;
        Fields fields;
    };
    const Case cases[] = {
        {"", {}},
        {"A##B#", {"A#B"}},
        {"ABC#123", {"ABC"}},  // the unterminated last field is dropped
        {"#", {""}},
        {"##", {}},  // a literal '#' in a field that never ends
        {"A#B#", {"A", "B"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_fields(c.text), c.fields) << c.text;
    EXPECT_EQ(parse_ccsp(raw_frame("#SR#ABC#123") + "x"), (CcspMsg{"SR", {"ABC"}}));
}

TEST(ccsp, lower_case_hexadecimal_is_read) {
    // The length digits and the checksum in lower case (the sum covers the length digits).
    EXPECT_EQ(parse_ccsp("#!#00e#ACK#0d\rx"), (CcspMsg{"ACK", {}}));
    // A one-letter command without fields is a 12-byte frame: read only with a byte behind it.
    const auto twelve = raw_frame("#A#");
    ASSERT_EQ(twelve.size(), 12u);
    EXPECT_FALSE(parse_ccsp(twelve));
    EXPECT_EQ(parse_ccsp(twelve + "\r"), (CcspMsg{"A", {}}));
}

TEST(ccsp, malformed_frames_read_as_nothing) {
    const std::string good = "#!#00E#ACK#2D\r";
    const std::pair<const char*, std::string> cases[] = {
        {"wrong checksum", "#!#00E#ACK#2E\rx"},
        {"length past the buffer", "#!#0FF#ACK#2D\rx"},
        {"length zero", "#!#000#ACK#2D\rx"},
        {"length not hexadecimal", "#!#0G0#ACK#2D\rx"},
        {"length with a sign", "#!#+0E#ACK#2D\rx"},
        {"last byte not a carriage return", "#!#00E#ACK#2D\nx"},
        {"no magic", "#!?00E#ACK#2D\rx"},
        {"body without a leading #", raw_frame("XACK#") + "x"},
        {"empty command", raw_frame("##A#") + "x"},
        {"command of four bytes", raw_frame("#ACKS#") + "x"},
        {"command without closing #", raw_frame("#ACK") + "x"},
        {"body not UTF-8", raw_frame("#SR#\xff#") + "x"},
        {"checksum not hexadecimal", "#!#00E#ACK#ZZ\rx"},
        {"twelve bytes", good.substr(0, 12)},
    };
    for (const auto& [what, bytes] : cases) EXPECT_FALSE(parse_ccsp(bytes)) << what;
}

TEST(ccsp, finding_the_first_frame_in_a_buffer) {
    const std::string ack = "#!#00E#ACK#2D\r";
    const std::string st = "#!#00D#ST#62\r";

    const auto found = parse_ccsp_first("xx" + ack + st);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->msg, (CcspMsg{"ACK", {}}));
    EXPECT_EQ(found->end, 16u);
    // The second frame stays for a later call.
    const auto rest = std::string("xx" + ack + st).substr(found->end);
    EXPECT_EQ(rest, st);
    EXPECT_EQ(parse_ccsp_first(rest)->msg, (CcspMsg{"ST", {}}));

    // A damaged frame at the first "#!#" hides a good one behind it.
    EXPECT_FALSE(parse_ccsp_first("#!#00E#ACK#2E\r" + ack + st));
    // Incomplete: nothing until the rest has arrived.
    for (std::size_t n = 0; n < ack.size(); ++n) EXPECT_FALSE(parse_ccsp_first(ack.substr(0, n))) << n;
    EXPECT_FALSE(parse_ccsp_first(""));
    EXPECT_FALSE(parse_ccsp_first("#!"));
}

TEST(ccsp, noise_ahead_of_a_frame) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"\xff\xff", 2},
        {"#!#00E#ACK#2D\r", 0},
        {"xx#!#00E", 2},
        {"noise #", 6},     // the "#" may begin the next frame
        {"noise #!", 6},
        {"noise ##!", 7},
        {"noise #!x", 9},
        {"#!x#!#", 3},
    };
    for (const auto& [bytes, noise] : cases) EXPECT_EQ(tovarn::ccsp::noise_ahead(bytes), noise) << bytes;
}

TEST(ccsp, bodies_up_to_the_length_field_limit) {
    // Body "#RH#" + field + "#": 5 bytes around the field.
    const auto largest = build_ccsp("RH", {std::string(4086 - 5, 'a')});
    ASSERT_TRUE(largest) << largest.error();
    EXPECT_EQ(largest->substr(0, 6), "#!#FFF");
    EXPECT_EQ(largest->size(), 4095u);
    EXPECT_EQ(parse_ccsp(*largest + "x")->fields.at(0).size(), 4081u);

    const auto too_long = build_ccsp("RH", {std::string(4087 - 5, 'a')});
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), "CCSP body of 4087 bytes does not fit the length field (at most 4086)");
    // Doubled '#' count: 2041 of them are 4082 bytes of body.
    EXPECT_FALSE(build_ccsp("RH", {std::string(2041, '#')}));
}

TEST(ccsp, build_then_parse) {
    const std::pair<Fields, Fields> cases[] = {
        {{}, {}},
        {{""}, {" "}},
        {{"", ""}, {" ", " "}},
        {{" "}, {" "}},
        {{"##"}, {"##"}},
        {{"a#"}, {"a#"}},
        {{"#b", "c"}, {"#b", "c"}},
        {{"202401311200", "1", "Kassa 1", "", "1", "5560000000", "125,50", "0,00", "normal", "25,00;25,10",
          "", "", ""},
         {"202401311200", "1", "Kassa 1", " ", "1", "5560000000", "125,50", "0,00", "normal", "25,00;25,10",
          " ", " ", " "}},
    };
    for (const auto& [written, read] : cases) {
        const auto back = parse_ccsp_first(frame("RH", written) + "\r");
        ASSERT_TRUE(back);
        EXPECT_EQ(back->msg.fields, read);
    }
}

TEST(ccsp, never_fails_on_damaged_bytes) {
    const std::string good = frame("SR", {"SIMULATOR", "A#B", ""}) + frame("ACK");
    // Every truncation and every single flipped bit: the reader gives a frame or nothing.
    for (std::size_t n = 0; n <= good.size(); ++n) (void)parse_ccsp_first(good.substr(0, n));
    for (std::size_t i = 0; i < good.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            auto flipped = good;
            flipped[i] = static_cast<char>(flipped[i] ^ (1 << bit));
            (void)parse_ccsp_first(flipped);
            (void)parse_ccsp(flipped);
        }
    }
    std::mt19937 random(18);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(random() % 64, '\0');
        for (auto& b : bytes) b = "#!0123456789ABCDEF\r\xff"[random() % 20];
        if (round % 2) bytes = "#!#" + bytes;
        (void)parse_ccsp_first(bytes);
        (void)parse_fields(bytes);
    }
}

}  // namespace
