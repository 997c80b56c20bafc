#include <gtest/gtest.h>

#include <cstdint>

#include "base/src/checked_math.hpp"

namespace {

TEST(checked_math, powers_of_ten_stop_where_64_bits_end) {
    EXPECT_EQ(base::checked_pow10(0), 1);
    EXPECT_EQ(base::checked_pow10(2), 100);
    EXPECT_EQ(base::checked_pow10(18), 1'000'000'000'000'000'000);
    EXPECT_EQ(base::checked_pow10(19), std::nullopt);
    EXPECT_EQ(base::checked_pow10(255), std::nullopt);
}

TEST(checked_math, overflow_is_reported_not_wrapped) {
    EXPECT_EQ(base::checked_mul(INT64_MAX / 10 + 1, 10), std::nullopt);
    EXPECT_EQ(base::checked_mul(-3, 4), -12);
    EXPECT_EQ(base::checked_add(INT64_MAX, 1), std::nullopt);
    EXPECT_EQ(base::checked_sub(INT64_MIN, 1), std::nullopt);
    EXPECT_EQ(base::checked_add(40, 2), 42);
}

}  // namespace
