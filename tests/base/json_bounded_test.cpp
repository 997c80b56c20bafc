// JSON from the network: one value, in linear time, with its nesting and its
// number of values bounded and no key given twice in an object.
#include "base/src/json_bounded.hpp"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

namespace {

using base::json::Bounds;
using base::json::parse_bounded;

constexpr Bounds kWide{64, 1'000'000};

// The compact text of what was read, or the error.
std::string read(const std::string& text, const Bounds& bounds = kWide) {
    const auto parsed = parse_bounded(text, bounds);
    return parsed ? parsed->dump() : "error: " + parsed.error();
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

// Shapes that took the general-purpose builders time quadratic in their size.
TEST(json_bounded, large_bodies_of_small_values_are_read_whole) {
    std::string empties = "[";
    for (int i = 0; i < 160'000; ++i) empties += i ? ",{}" : "{}";
    empties += "]";
    const auto list = parse_bounded(empties, kWide);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(list->size(), 160'000u);

    const auto object = parse_bounded(many_keys(50'000), kWide);
    ASSERT_TRUE(object) << object.error();
    EXPECT_EQ(object->size(), 50'000u);
    EXPECT_EQ(object->begin().key(), "k0");
    EXPECT_EQ(object->at("k49999"), nlohmann::ordered_json::object());
}

}  // namespace
