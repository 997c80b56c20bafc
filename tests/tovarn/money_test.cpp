#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "src/money.hpp"

namespace {

using namespace tovarn::money;
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(money, halves_away_from_zero_and_to_even) {
    struct Case {
        double x;
        std::int64_t away;
        std::int64_t even;
    };
    const Case cases[] = {
        {2.5, 3, 2},     {-2.5, -3, -2},   {4.5, 5, 4},         {7.5, 8, 8},
        {11.5, 12, 12},  {10.5, 11, 10},   {-7.5, -8, -8},      {0.5, 1, 0},
        {-0.5, -1, 0},   {1.49999, 1, 1},  {0.49999999999999994, 0, 0},
        {2.6, 3, 3},     {-2.4, -2, -2},   {0.0, 0, 0},         {-0.0, 0, 0},
        {1e300, kMax, kMax}, {-1e300, kMin, kMin}, {kNaN, 0, 0},
        {std::numeric_limits<double>::infinity(), kMax, kMax},
        {-std::numeric_limits<double>::infinity(), kMin, kMin},
        {9223372036854775807.0, kMax, kMax},  // rounds up to 2^63, one past the range
        {-9223372036854775808.0, kMin, kMin},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round_half_away_from_zero(c.x), c.away) << c.x;
        EXPECT_EQ(round_half_to_even(c.x), c.even) << c.x;
    }
}

TEST(money, saturating_sums) {
    EXPECT_EQ(saturating_add(kMax, 1), kMax);
    EXPECT_EQ(saturating_add(kMin, -1), kMin);
    EXPECT_EQ(saturating_add(40, 2), 42);
    EXPECT_EQ(saturating_sub(kMin, 1), kMin);
    EXPECT_EQ(saturating_sub(kMax, -1), kMax);
    EXPECT_EQ(saturating_sub(100, 12), 88);
}

TEST(money, line_amounts) {
    struct Case {
        std::int64_t unit;
        std::int32_t quantity;
        std::optional<std::int64_t> weight;
        std::int64_t amount;
    };
    const Case cases[] = {
        {1990, 3, std::nullopt, 5970},
        {2490, 1, 1234, 3073},  // 3072.66
        {1, 1, 500, 1},         // 0.5 rounds away from zero
        {1, 1, 499, 0},
        {-1, 1, 500, -1},
        {kMax, 99, std::nullopt, kMax},
        {kMin, 2, std::nullopt, kMin},
    };
    for (const auto& c : cases) EXPECT_EQ(line_amount(c.unit, c.quantity, c.weight), c.amount) << c.unit;
}

TEST(money, corrected_unit_prices) {
    EXPECT_EQ(corrected_unit_price(1000, 3, std::nullopt), 333);
    EXPECT_EQ(corrected_unit_price(1000, 1, 1500), 667);
    EXPECT_EQ(corrected_unit_price(5, 2, std::nullopt), 3);  // 2.5 away from zero
    // A divisor that is not positive leaves the amount as the unit price.
    EXPECT_EQ(corrected_unit_price(1000, 0, std::nullopt), 1000);
    EXPECT_EQ(corrected_unit_price(1000, 1, -5), 1000);
}

TEST(money, vat_of_a_line_rounds_halves_to_even) {
    EXPECT_EQ(line_vat(12500, 0.25), 2500);
    EXPECT_EQ(line_vat(42, 0.12), 4);  // 4.5 -> 4
    EXPECT_EQ(line_vat(70, 0.12), 8);  // 7.5 -> 8
    EXPECT_EQ(line_vat(100, 0.0), 0);
}

TEST(money, purchase_price_from_a_margin) {
    EXPECT_EQ(purchase_price_from_margin(1250, 30.0), 962);
    EXPECT_EQ(purchase_price_from_margin(12500, 25.0), 10000);
    EXPECT_EQ(purchase_price_from_margin(1300, 30.0), 1000);
    EXPECT_EQ(purchase_price_from_margin(21, 100.0), 10);  // 10.5 -> 10
    EXPECT_EQ(purchase_price_from_margin(23, 100.0), 12);  // 11.5 -> 12
    EXPECT_EQ(purchase_price_from_margin(kMax, -99.9999), kMax);
    EXPECT_EQ(purchase_price_from_margin(1, -100.0), kMax);
}

}  // namespace
