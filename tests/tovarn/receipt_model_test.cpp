#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/receipt.hpp"

namespace {

using tovarn::product_group::ProductGroup;
using tovarn::receipt::PaymentMethod;
using tovarn::receipt::Receipt;

ProductGroup group(double vat_rate = 0.25) { return ProductGroup::with_options(4, "Livs", 0, false, vat_rate).value(); }

// A piece line of `amount` at `rate`, added with event id `id`.
void add(Receipt& r, std::int64_t amount, double rate = 0.25, std::uint64_t id = 1) {
    ASSERT_TRUE(r.add_product_line_with_quantity(4, "Vara", std::nullopt, amount, rate, 1, std::nullopt, id));
}

TEST(receipt_model, an_open_amount_line_takes_the_groups_name_number_and_rate) {
    Receipt r;
    auto line = r.add_line_with_quantity(group(0.12), 1990, 3, std::nullopt, 17);
    ASSERT_TRUE(line) << line.error().message;
    EXPECT_EQ(line->product_group_number, 4);
    EXPECT_EQ(line->product_group_name, "Livs");
    EXPECT_EQ(line->sku, std::nullopt);
    EXPECT_EQ(line->quantity, 3);
    EXPECT_EQ(line->unit_price_minor, 1990);
    EXPECT_EQ(line->amount_minor, 5970);
    EXPECT_EQ(line->vat_rate, 0.12);
    EXPECT_EQ(line->event_id, 17u);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0], *line);
}

TEST(receipt_model, a_product_line_keeps_its_sku_and_text) {
    Receipt r;
    auto line = r.add_product_line_with_quantity(9, "Mjölk", "AB-1", 1690, 0.12, 2, std::nullopt, std::nullopt);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->product_group_number, 9);
    EXPECT_EQ(line->product_group_name, "Mjölk");
    EXPECT_EQ(line->sku, "AB-1");
    EXPECT_EQ(line->amount_minor, 3380);
    EXPECT_EQ(line->event_id, std::nullopt);
}

TEST(receipt_model, weighed_lines_and_their_rounding) {
    struct Case {
        std::int64_t unit;
        std::int64_t grams;
        std::optional<std::int64_t> amount;  // none: refused
        const char* error;
    };
    const Case cases[] = {
        {2490, 1234, 3073, nullptr},
        {1, 500, 1, nullptr},
        {1, 499, std::nullopt, "Amount must be positive, got 0"},
        {2490, 0, std::nullopt, "Weight must be positive, got 0 g"},
        {2490, -5, std::nullopt, "Weight must be positive, got -5 g"},
    };
    for (const auto& c : cases) {
        Receipt r;
        auto line = r.add_line_with_quantity(group(), c.unit, 1, c.grams, 1);
        if (c.amount) {
            ASSERT_TRUE(line) << c.grams;
            EXPECT_EQ(line->amount_minor, *c.amount);
            EXPECT_EQ(line->weight_milli, c.grams);
        } else {
            ASSERT_FALSE(line) << c.grams;
            EXPECT_EQ(line.error().message, c.error);
            EXPECT_TRUE(r.lines.empty());
        }
    }
}

TEST(receipt_model, refusals_of_new_lines_in_their_order) {
    struct Case {
        std::int64_t unit;
        std::int32_t quantity;
        std::optional<std::int64_t> weight;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {100, 1, std::nullopt, nullptr},
        {100, 99, std::nullopt, nullptr},
        {100, 0, std::nullopt, "Quantity must be 1-99, got 0"},
        {100, 100, std::nullopt, "Quantity must be 1-99, got 100"},
        {100, -1, std::nullopt, "Quantity must be 1-99, got -1"},
        {0, 0, 0, "Quantity must be 1-99, got 0"},  // quantity before weight before amount
        {0, 1, 0, "Weight must be positive, got 0 g"},
        {0, 1, std::nullopt, "Amount must be positive, got 0"},
        {-500, 2, std::nullopt, "Amount must be positive, got -1000"},
    };
    for (const auto& c : cases) {
        Receipt r;
        const auto checked = r.check_new_line(c.unit, c.quantity, c.weight);
        EXPECT_EQ(checked ? "" : checked.error().message, c.error ? c.error : "");
        auto line = r.add_line_with_quantity(group(), c.unit, c.quantity, c.weight, 1);
        auto product = r.add_product_line_with_quantity(1, "P", "S", c.unit, 0.25, c.quantity, c.weight, 2);
        if (c.error == nullptr) {
            EXPECT_TRUE(line && product) << c.quantity;
        } else {
            ASSERT_FALSE(line) << c.error;
            ASSERT_FALSE(product) << c.error;
            EXPECT_EQ(line.error().message, c.error);
            EXPECT_EQ(product.error().message, c.error);
            EXPECT_TRUE(r.lines.empty());
        }
    }
}

TEST(receipt_model, the_check_of_a_new_line_gives_its_amount_and_adds_nothing) {
    Receipt r;
    EXPECT_EQ(r.check_new_line(2490, 1, 1234).value(), 3073);
    EXPECT_TRUE(r.lines.empty());
}

TEST(receipt_model, a_line_that_would_take_the_total_beyond_64_bits_is_refused) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kHalf = std::int64_t{1} << 62;  // amounts a double holds exactly
    Receipt r;
    add(r, kHalf);
    add(r, kHalf - 1024, 0.25, 2);
    EXPECT_EQ(r.check_new_line(1023, 1, std::nullopt).value(), 1023);
    const char* refusal = "Receipt total would exceed 9223372036854775807 minor units";
    EXPECT_EQ(r.check_new_line(1024, 1, std::nullopt).error().message, refusal);
    EXPECT_EQ(r.add_line_with_quantity(group(), 1024, 1, std::nullopt, 3).error().message, refusal);
    EXPECT_EQ(r.lines.size(), 2u);
    add(r, 1023, 0.25, 4);
    EXPECT_EQ(r.line_total(), kMax);
}

TEST(receipt_model, remove_and_correct_act_on_the_first_line_with_the_id) {
    Receipt r;
    add(r, 100, 0.25, 5);
    add(r, 200, 0.25, 7);
    add(r, 300, 0.25, 7);
    auto removed = r.remove_line(7);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->amount_minor, 200);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[1].amount_minor, 300);

    auto missing = r.remove_line(8);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No line with event_id 8 on this receipt");
    EXPECT_EQ(r.correct_line(8, 5).error().message, "No line with event_id 8 on this receipt");
    EXPECT_EQ(r.correct_line(8, 0).error().message, "Amount must be positive, got 0");
}

TEST(receipt_model, a_correction_recomputes_the_unit_price) {
    Receipt r;
    ASSERT_TRUE(r.add_line_with_quantity(group(), 500, 3, std::nullopt, 1));
    auto corrected = r.correct_line(1, 1000);
    ASSERT_TRUE(corrected);
    EXPECT_EQ(corrected->unit_price_minor, 333);
    EXPECT_EQ(corrected->amount_minor, 1000);
    EXPECT_EQ(corrected->quantity, 3);
    EXPECT_EQ(r.lines[0], *corrected);

    ASSERT_TRUE(r.add_line_with_quantity(group(), 2490, 1, 1500, 2));
    EXPECT_EQ(r.correct_line(2, 1000)->unit_price_minor, 667);

    auto zero = r.correct_line(1, 0);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().message, "Amount must be positive, got 0");
    EXPECT_EQ(r.lines[0].amount_minor, 1000);
}

TEST(receipt_model, payments_close_the_receipt_once_they_cover_it) {
    Receipt r;
    auto no_lines = r.pay(PaymentMethod::Cash, 100);
    ASSERT_FALSE(no_lines);
    EXPECT_EQ(no_lines.error().message, "Cannot pay a receipt with no lines");

    add(r, 100);
    EXPECT_EQ(r.pay(PaymentMethod::Cash, 0).error().message, "Payment amount must be positive, got 0");
    EXPECT_EQ(r.pay(PaymentMethod::Cash, -5).error().message, "Payment amount must be positive, got -5");
    EXPECT_TRUE(r.payments.empty());

    auto first = r.pay(PaymentMethod::Card, 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->method, PaymentMethod::Card);
    EXPECT_FALSE(r.closed);
    ASSERT_TRUE(r.pay(PaymentMethod::Cash, 150));
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.paid_total(), 151);
    EXPECT_EQ(r.line_total(), 100);
}

TEST(receipt_model, a_closed_receipt_refuses_every_change) {
    Receipt r;
    add(r, 100, 0.25, 1);
    ASSERT_TRUE(r.pay(PaymentMethod::Swish, 100));
    ASSERT_TRUE(r.closed);
    EXPECT_EQ(r.add_line_with_quantity(group(), 100, 0, std::nullopt, 2).error().message,
              "Cannot add a line to a closed receipt");
    EXPECT_EQ(r.add_product_line_with_quantity(1, "P", std::nullopt, 100, 0.25, 1, std::nullopt, 2).error().message,
              "Cannot add a line to a closed receipt");
    EXPECT_EQ(r.remove_line(1).error().message, "Cannot remove a line on a closed receipt");
    EXPECT_EQ(r.correct_line(1, 0).error().message, "Cannot correct a line on a closed receipt");
    EXPECT_EQ(r.pay(PaymentMethod::Cash, 1).error().message, "Receipt is already closed");
    EXPECT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.payments.size(), 1u);
}

TEST(receipt_model, the_vat_breakdown_rounds_line_by_line) {
    Receipt r;
    add(r, 42, 0.12);
    add(r, 70, 0.12);
    auto rows = r.vat_breakdown();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].rate.fraction(), 0.12);
    EXPECT_EQ((*rows)[0].gross_minor, 112);
    EXPECT_EQ((*rows)[0].vat_minor, 12);
    EXPECT_EQ((*rows)[0].net_minor, 100);

    Receipt one;
    add(one, 12500, 0.25);
    EXPECT_EQ(one.vat_breakdown()->at(0).vat_minor, 2500);
    EXPECT_EQ(one.vat_breakdown()->at(0).net_minor, 10000);
}

TEST(receipt_model, the_vat_breakdown_has_one_row_per_rate_in_ascending_order) {
    Receipt r;
    add(r, 1000, 0.25);
    add(r, 500, 0.06);
    add(r, 250, 0.25);
    auto rows = r.vat_breakdown();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].rate.fraction(), 0.06);
    EXPECT_EQ((*rows)[0].gross_minor, 500);
    EXPECT_EQ((*rows)[1].rate.fraction(), 0.25);
    EXPECT_EQ((*rows)[1].gross_minor, 1250);
    EXPECT_EQ((*rows)[1].vat_minor, 250);
    EXPECT_EQ((*rows)[0].gross_minor + (*rows)[1].gross_minor, r.line_total());
    EXPECT_TRUE(Receipt{}.vat_breakdown()->empty());
}

TEST(receipt_model, a_nan_rate_is_reported_not_compared) {
    Receipt r;
    add(r, 100, std::numeric_limits<double>::quiet_NaN());
    auto rows = r.vat_breakdown();
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message, "VAT rate must not be NaN");
}

TEST(receipt_model, payment_method_names) {
    const std::vector<std::pair<PaymentMethod, std::string>> names = {
        {PaymentMethod::Cash, "CASH"},     {PaymentMethod::Card, "CARD"},     {PaymentMethod::Swish, "SWISH"},
        {PaymentMethod::Invoice, "INVOICE"}, {PaymentMethod::Credit, "CREDIT"},
    };
    for (const auto& [method, name] : names) {
        EXPECT_EQ(method.name(), name);
        EXPECT_EQ(PaymentMethod::from_name(name), method);
    }
    EXPECT_EQ(PaymentMethod::from_name("cash"), PaymentMethod::Cash);
    EXPECT_EQ(PaymentMethod::from_name("Card"), PaymentMethod::Card);
    EXPECT_EQ(PaymentMethod::from_name("swıſh"), PaymentMethod::Swish);  // dotless i and long s
    EXPECT_EQ(PaymentMethod::from_name("inVoice"), PaymentMethod::Invoice);
    for (const char* none : {"", " CASH", "CASH ", "KONTANT", "CASHX", "cash\xff", "ça"}) {
        EXPECT_EQ(PaymentMethod::from_name(none), std::nullopt) << none;
    }
}

}  // namespace
