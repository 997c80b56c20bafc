// JSON from the network: one value, in linear time, with its nesting and its
// number of values bounded and no key given twice in an object.
#include "base/src/json_bounded.hpp"
#include "base/src/json_strict.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <fmt/format.h>

namespace {

using base::json::Bounds;
using base::json::parse_bounded;

constexpr Bounds kWide{64, 1'000'000};

// The compact text of what was read, or the error.
std::string read(const std::string& text, const Bounds& bounds = kWide) {
    const auto parsed = parse_bounded(text, bounds);
    return parsed ? parsed->dump() : "error: " + parsed.error().message;
}

// An object of `n` members "k0" to "k{n-1}", each an empty object, and `tail` after them.
std::string many_keys(std::size_t n, const std::string& tail = "") {
    std::string text = "{";
    for (std::size_t i = 0; i < n; ++i) text += fmt::format("{}\"k{}\":{{}}", i ? "," : "", i);
    return text + tail + "}";
}

TEST(json_bounded, values_are_read_in_the_order_sent) {
    const std::pair<std::string, std::string> cases[] = {
        {" [1] ", "[1]"},
        {"\r\n{\"b\":1,\"a\":[true,null,\"å\",-2,18446744073709551615,0.5]}\n",
         R"({"b":1,"a":[true,null,"å",-2,18446744073709551615,0.5]})"},
        {"{\"o\":{\"z\":{},\"y\":[]},\"n\":{}}", R"({"o":{"z":{},"y":[]},"n":{}})"},
        {"\"text\"", "\"text\""},
        {"{\"a\":1,\"b\":{\"a\":2}}", R"({"a":1,"b":{"a":2}})"},  // one key in two objects
    };
    for (const auto& [text, compact] : cases) EXPECT_EQ(read(text), compact) << text;
}

TEST(json_bounded, what_is_refused_and_why) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"a":1,"b":2,"a":3})", "error: duplicate key `a`"},
        {many_keys(40, R"(,"k3":1)"), "error: duplicate key `k3`"},  // past the scanned members
        {many_keys(40, R"(,"k39":1)"), "error: duplicate key `k39`"},
        {std::string(64, '[') + std::string(64, ']'), std::string(64, '[') + std::string(64, ']')},
        {std::string(65, '[') + std::string(65, ']'), "error: recursion limit exceeded"},
        {std::string(64, '[') + "{}" + std::string(64, ']'), "error: recursion limit exceeded"},
    };
    for (const auto& [text, outcome] : cases) EXPECT_EQ(read(text), outcome) << text.substr(0, 40);

    const std::string syntax[] = {"", "{}x", "[1] [2]", "{\"a\":", "[1,]", "\"\xff\"", "{\"a\" 1}"};
    for (const auto& text : syntax) EXPECT_TRUE(read(text).starts_with("error: ")) << text;

    // Every value counts, containers and the outermost included.
    EXPECT_EQ(read("[1,[2]]", {64, 4}), "[1,[2]]");
    EXPECT_EQ(read("[1,[2,3]]", {64, 4}), "error: too many values");
    EXPECT_EQ(read("{\"a\":{},\"b\":{}}", {64, 2}), "error: too many values");
}

// A body of more values than its route takes is answered apart from one that
// is not JSON, and a reader that builds its own tree learns it before building
// any.
TEST(json_bounded, a_text_beyond_the_bounds_is_told_apart_from_a_wrong_one) {
    constexpr Bounds kSmall{2, 4};
    struct Case {
        std::string text;
        std::optional<std::string> beyond;  // what too_many_values says, and parse_bounded's refusal beyond the bounds
    };
    const Case cases[] = {
        {"[1,2,3]", std::nullopt},
        {"[1,2,3,4]", "too many values"},
        {"[[[]]]", std::nullopt},  // not JSON to us, rather than too large
        {"[1,2,3,4", "too many values"},  // counted before the text breaks off
        {"[1,", std::nullopt},            // broken before it gets that far
        {R"({"a":1,"a":2})", std::nullopt},
        {"[1] [2,3,4,5,6]", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::json::too_many_values(c.text, kSmall.max_values), c.beyond) << c.text;
        const auto parsed = parse_bounded(c.text, kSmall);
        if (c.beyond) {
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_TRUE(parsed.error().beyond_bounds) << c.text;
            EXPECT_EQ(parsed.error().message, *c.beyond);
        } else if (!parsed) {
            EXPECT_FALSE(parsed.error().beyond_bounds) << c.text;
        }
    }
    // Counted as deep as the strict reader reads; deeper is that reader's to refuse.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + "1,2" + std::string(depth, ']'); };
    const std::size_t deepest = base::json::kMaxNesting;
    EXPECT_EQ(base::json::too_many_values(nested(deepest), deepest + 1), "too many values");
    EXPECT_EQ(base::json::too_many_values(nested(deepest), deepest + 2), std::nullopt);
    EXPECT_EQ(base::json::too_many_values(nested(deepest + 1), deepest + 1), std::nullopt);
    EXPECT_FALSE(base::json::parse(nested(deepest + 1)));
}

// Shapes that took the general-purpose builders time quadratic in their size.
TEST(json_bounded, large_bodies_of_small_values_are_read_whole) {
    std::string empties = "[";
    for (int i = 0; i < 160'000; ++i) empties += i ? ",{}" : "{}";
    empties += "]";
    const auto list = parse_bounded(empties, kWide);
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_EQ(list->size(), 160'000u);

    const auto object = parse_bounded(many_keys(50'000), kWide);
    ASSERT_TRUE(object) << object.error().message;
    EXPECT_EQ(object->size(), 50'000u);
    EXPECT_EQ(object->begin().key(), "k0");
    EXPECT_EQ(object->at("k49999"), nlohmann::ordered_json::object());
}

}  // namespace
