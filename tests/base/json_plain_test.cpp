#include <gtest/gtest.h>

#include <optional>

#include "base/src/json_plain.hpp"
#include "base/src/json_strict.hpp"

namespace {

using base::json::as_i64;

TEST(json_plain, integers_that_fit_a_signed_64_bit_integer) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"-0", 0},
        {"-1", -1},
        {"5021", 5021},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"5021.0", std::nullopt},
        {"5e3", std::nullopt},
        {"\"5\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
    };
    for (const auto& c : cases) {
        // Both through the strict reader's plain form and through nlohmann's own parser.
        auto strict = base::json::parse(c.text);
        ASSERT_TRUE(strict) << c.text;
        EXPECT_EQ(as_i64(base::json::to_plain(*strict)), c.expected) << c.text;
        EXPECT_EQ(as_i64(nlohmann::ordered_json::parse(c.text)), c.expected) << c.text;
    }
}

}  // namespace
