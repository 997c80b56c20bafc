#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "src/product_group.hpp"

namespace {

using tovarn::product_group::ProductGroup;
using tovarn::product_group::VatAccumulator;
using tovarn::product_group::VatRate;

VatRate rate(double fraction) { return VatRate::from(fraction).value(); }

TEST(product_group, a_nan_rate_is_never_a_key) {
    auto nan = VatRate::from(std::numeric_limits<double>::quiet_NaN());
    ASSERT_FALSE(nan);
    EXPECT_EQ(nan.error(), "VAT rate must not be NaN");
}

TEST(product_group, rates_are_written_as_short_decimals) {
    EXPECT_EQ(rate(0.25).to_string(), "0.25");
    EXPECT_EQ(rate(0.12).to_string(), "0.12");
    EXPECT_EQ(rate(0.0).to_string(), "0");
    EXPECT_EQ(rate(0.00001).to_string(), "0.00001");
    EXPECT_EQ(rate(25).to_string(), "25");
}

TEST(product_group, the_accumulator_holds_four_rates_in_ascending_order) {
    VatAccumulator acc;
    for (double r : {0.25, 0.12, 0.06, 0.0}) ASSERT_TRUE(acc.add_debit(rate(r), 100));
    auto fifth = acc.add_debit(rate(0.07), 100);
    ASSERT_FALSE(fifth);
    EXPECT_EQ(fifth.error(),
              "Cannot add VAT rate 0.07 - already 4 distinct rates in use (the cash register's historical limit)");
    EXPECT_EQ(acc.debits.size(), 4u);
    EXPECT_FALSE(acc.debits.contains(rate(0.07)));

    ASSERT_TRUE(acc.add_debit(rate(0.25), -30));
    EXPECT_EQ(acc.debits.at(rate(0.25)), 70);

    std::vector<double> order;
    for (const auto& [r, amount] : acc.debits) order.push_back(r.fraction());
    EXPECT_EQ(order, (std::vector<double>{0.0, 0.06, 0.12, 0.25}));

    // Nearly equal rates are two keys.
    VatAccumulator close;
    ASSERT_TRUE(close.add_debit(rate(0.25), 1));
    ASSERT_TRUE(close.add_debit(rate(0.250000001), 1));
    EXPECT_EQ(close.debits.size(), 2u);
}

TEST(product_group, reset_makes_room_for_four_new_rates) {
    VatAccumulator acc;
    for (double r : {0.25, 0.12, 0.06, 0.0}) ASSERT_TRUE(acc.add_debit(rate(r), 1));
    acc.credits.emplace(rate(0.25), 5);
    acc.reset();
    EXPECT_TRUE(acc.debits.empty());
    EXPECT_TRUE(acc.credits.empty());
    for (double r : {0.01, 0.02, 0.03, 0.04}) EXPECT_TRUE(acc.add_debit(rate(r), 1));
    EXPECT_FALSE(acc.add_debit(rate(0.05), 1));
}

TEST(product_group, with_options_checks_the_number_at_full_width) {
    struct Case {
        std::int64_t number;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {1, nullptr},
        {999999, nullptr},
        {0, "Product group number must be 1-999999, got 0"},
        {1000000, "Product group number must be 1-999999, got 1000000"},
        {-1, "Product group number must be 1-999999, got -1"},
        {4294967297, "Product group number must be 1-999999, got 4294967297"},
    };
    for (const auto& c : cases) {
        auto group = ProductGroup::with_options(c.number, "Bröd", 1500, true, 0.12);
        if (c.error == nullptr) {
            ASSERT_TRUE(group) << c.number;
            EXPECT_EQ(group->number, c.number);
            EXPECT_EQ(group->name, "Bröd");
            EXPECT_EQ(group->default_price_minor, 1500);
            EXPECT_TRUE(group->is_service);
            EXPECT_EQ(group->vat_rate, 0.12);
            EXPECT_EQ(group->vat_rate_index, 0);
            EXPECT_EQ(group->margin_percent, 30.0);
            EXPECT_TRUE(group->discountable);
            EXPECT_EQ(group->concept_, "");
            EXPECT_TRUE(group->accumulator.debits.empty());
        } else {
            ASSERT_FALSE(group) << c.number;
            EXPECT_EQ(group.error(), c.error);
        }
    }
}

TEST(product_group, a_copy_carries_the_accumulator) {
    auto group = ProductGroup::with_options(3, "Frukt", 0, false, 0.12).value();
    ASSERT_TRUE(group.accumulator.add_debit(rate(0.12), 500));
    ProductGroup copy = group;
    ASSERT_TRUE(group.accumulator.add_debit(rate(0.12), 500));
    EXPECT_EQ(copy.accumulator.debits.at(rate(0.12)), 500);
    EXPECT_EQ(group.accumulator.debits.at(rate(0.12)), 1000);
}

}  // namespace
