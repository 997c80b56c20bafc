#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/src/json_record.hpp"
#include "base/src/json_strict.hpp"

namespace {

using base::json::parse;
using base::json::Read;
using base::json::Record;
using base::json::Value;

struct Address {
    std::string street;
    std::string city;
};

struct Shop {
    std::string name;
    std::int64_t number = 0;
    std::optional<std::string> note;
    std::vector<std::string> lines;
    Address address;
};

Read read_json(const Value& v, Address& a) {
    return Record(v, "Address").field("street", a.street).field("city", a.city).finish();
}

Read read_json(const Value& v, Shop& s) {
    return Record(v, "Shop")
        .required("name", s.name)
        .field("number", s.number)
        .field("note", s.note)
        .field("lines", s.lines)
        .field("address", s.address)
        .finish();
}

std::string read_shop(const std::string& text, Shop* out = nullptr) {
    auto v = parse(text);
    if (!v) return v.error();
    Shop s;
    auto r = read_json(*v, s);
    if (out) *out = s;
    return r ? "" : r.error();
}

TEST(json_strict, reads_a_record_with_nested_records_lists_and_optionals) {
    Shop s;
    ASSERT_EQ(read_shop(R"({"name":"Affären","number":-7,"note":null,"lines":["a","b"],
                         "address":{"street":"Storgatan 1","extra":[1,{"x":2}]},"unknown":true})",
                        &s),
              "");
    EXPECT_EQ(s.name, "Affären");
    EXPECT_EQ(s.number, -7);
    EXPECT_FALSE(s.note.has_value());
    EXPECT_EQ(s.lines, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(s.address.street, "Storgatan 1");
}

TEST(json_strict, record_errors_name_the_problem_and_where_it_is) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
        {"{\n  \"name\": \"a\",\n  \"name\": \"b\"\n}", "duplicate field `name` at line 3 column 8"},
        {R"({"number":1})", "missing field `name` at line 1 column 12"},
        {"{}", "missing field `name` at line 1 column 2"},
        {R"({"name":2})", "invalid type: integer `2`, expected a string at line 1 column 9"},
        {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
        {R"({"name":"a","number":2.0})", "invalid type: floating point `2.0`, expected i64 at line 1 column 24"},
        {R"({"name":"a","number":1e1})", "invalid type: floating point `10.0`, expected i64 at line 1 column 24"},
        {R"({"name":"a","number":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 40"},
        {R"({"name":"a","lines":"x"})", "invalid type: string \"x\", expected a sequence at line 1 column 23"},
        {R"({"name":"a","address":[1]})", "invalid type: sequence, expected struct Address at line 1 column 22"},
        {R"(["name"])", "invalid type: sequence, expected struct Shop at line 1 column 0"},
        {R"({"name":"a","address":{"city":true}})",
         "invalid type: boolean `true`, expected a string at line 1 column 34"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_shop(c.text), c.message) << c.text;
}

TEST(json_strict, integers_are_range_checked_at_full_width_before_narrowing) {
    const auto read_u8 = [](const char* text) -> std::string {
        std::uint8_t out = 0;
        auto r = read_json(*parse(text), out);
        return r ? std::to_string(out) : r.error();
    };
    EXPECT_EQ(read_u8("255"), "255");
    EXPECT_EQ(read_u8("256"), "invalid value: integer `256`, expected u8 at line 1 column 3");
    EXPECT_EQ(read_u8("-1"), "invalid value: integer `-1`, expected u8 at line 1 column 2");
    EXPECT_EQ(read_u8("4294967552"), "invalid value: integer `4294967552`, expected u8 at line 1 column 10");

    std::int64_t i = 0;
    ASSERT_TRUE(read_json(*parse("-9223372036854775808"), i));
    EXPECT_EQ(i, INT64_MIN);
    std::uint64_t u = 0;
    ASSERT_TRUE(read_json(*parse("18446744073709551615"), u));
    EXPECT_EQ(u, UINT64_MAX);
    // Beyond 64 bits a number is no longer an integer.
    EXPECT_FALSE(read_json(*parse("18446744073709551616"), u));
}

TEST(json_strict, int64_takes_only_integers_within_64_signed_bits) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"0", 0},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"1.0", std::nullopt},
        {"1e2", std::nullopt},
        {"\"1\"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse(text)->int64(), expected) << text;
    EXPECT_TRUE(parse("1.5")->is_number());
    EXPECT_TRUE(parse("-3")->is_number());
    EXPECT_FALSE(parse("null")->is_number());
}

TEST(json_strict, syntax_errors_carry_their_position) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   \n ", "EOF while parsing a value at line 2 column 1"},
        {"{\"a\":1} x", "trailing characters at line 1 column 9"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{a:1}", "key must be a string at line 1 column 2"},
        {"[01]", "invalid number at line 1 column 3"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 7"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"1e999", "number out of range at line 1 column 5"},
        {"[-0.0001e320]", "number out of range at line 1 column 12"},
        {"123456789e301", "number out of range at line 1 column 13"},
        {"\"Caf\xe9\"", "invalid unicode code point at line 1 column 5"},
        {"{\"k\xff\":1}", "invalid unicode code point at line 1 column 4"},
        {"\"\xc0\x80\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xe2\x82", "invalid unicode code point at line 1 column 2"},
    };
    for (const auto& c : cases) {
        auto v = parse(c.text);
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error(), c.message) << c.text;
    }
    EXPECT_FALSE(parse(std::string(200, '[') + std::string(200, ']')));
    // Too small a number is no error: it reads as zero.
    EXPECT_EQ(parse("1e-999")->number, 0.0);
    EXPECT_EQ(parse("-0.0001e-320")->number, 0.0);
}

TEST(json_strict, value_mode_keeps_the_last_of_duplicate_keys_and_decodes_escapes) {
    auto v = parse(R"({"a":1,"b":"\u00e5\ud83d\ude00\n","a":2})");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->find("a")->magnitude, 2u);
    EXPECT_EQ(v->find("b")->text, "å😀\n");
    EXPECT_EQ(v->find("c"), nullptr);
    EXPECT_EQ(to_plain(*v).dump(), R"({"a":2,"b":"å😀\n"})");
}

// Each key was looked up among all before it: 50,000 took minutes.
TEST(json_strict, a_large_object_becomes_a_plain_value_in_key_order) {
    std::string text = "{";
    for (int i = 0; i < 50'000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    text += ",\"k7\":-7}";
    auto v = parse(text);
    ASSERT_TRUE(v);
    const auto plain = to_plain(*v);
    ASSERT_EQ(plain.size(), 50'000u);
    EXPECT_EQ(plain.begin().key(), "k0");
    EXPECT_EQ(plain.at("k7"), -7) << "the last of two alike, in the first one's place";
    EXPECT_EQ(std::next(plain.begin(), 7).key(), "k7");
    EXPECT_EQ(plain.at("k49999"), 49'999);
}

TEST(json_strict, unknown_variants_list_what_is_expected) {
    auto v = parse(R"("blue")");
    EXPECT_EQ(base::json::unknown_variant(*v, {"red", "green", "black"}),
              "unknown variant `blue`, expected one of `red`, `green`, `black` at line 1 column 6");
    EXPECT_EQ(base::json::unknown_variant(*v, {"red", "green"}),
              "unknown variant `blue`, expected `red` or `green` at line 1 column 6");
}

TEST(json_strict, values_made_in_memory_are_read_by_the_same_rules_without_positions) {
    const char* text = R"({"name":"a","number":9223372036854775808,"lines":["x",-3,1.5,true,null,{"k":[]}]})";
    auto plain = base::json::from_plain(nlohmann::ordered_json::parse(text));
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(to_plain(*plain), nlohmann::ordered_json::parse(text));
    EXPECT_EQ(plain->members[1].value.magnitude, 9223372036854775808u);
    EXPECT_TRUE(plain->members[2].value.items[1].negative);

    Shop s;
    auto r = read_json(*plain, s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid value: integer `9223372036854775808`, expected i64");

    auto unordered = base::json::from_plain(nlohmann::json::parse(R"({"number":1})"));
    ASSERT_TRUE(unordered);
    EXPECT_EQ(read_json(*unordered, s).error(), "missing field `name`");
}

TEST(json_strict, forgotten_positions_leave_bare_messages) {
    auto v = parse(R"({"name":"a","name":"b","number":"x"})");
    ASSERT_TRUE(v);
    base::json::forget_positions(*v);
    Shop s;
    EXPECT_EQ(read_json(*v, s).error(), "duplicate field `name`");
    EXPECT_EQ(base::json::at("expected value", {}), "expected value");
}

TEST(json_strict, deep_nesting_is_refused_not_recursed_into) {
    const std::string deep = "{\"x\":" + std::string(100000, '[');
    auto v = parse(deep);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), "recursion limit exceeded at line 1 column 133");

    auto nested = nlohmann::ordered_json::array();
    for (int k = 0; k < 200; ++k) nested = nlohmann::ordered_json::array({nested});
    auto plain = base::json::from_plain(nested);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), "recursion limit exceeded");
}

}  // namespace
