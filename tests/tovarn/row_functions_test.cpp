#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/receipt_layout_json.hpp"
#include "src/receipt_layout_rows.hpp"
#include "tests/support/sale_lines.hpp"

namespace {

using namespace tovarn::receipt_layout;
using tovarn::receipt::ReceiptLine;

using testing_support::sale_line;

ConsolidatedLine entry(std::string name, std::optional<std::string> sku, std::int64_t unit,
                       std::int64_t amount, std::int32_t quantity,
                       std::optional<std::int64_t> weight = std::nullopt) {
    return ConsolidatedLine{weight, std::move(name), std::move(sku), unit, amount, quantity};
}

TEST(row_functions, amounts_are_kronor_a_colon_and_two_ore_digits) {
    struct Case {
        std::int64_t minor;
        const char* text;
    };
    const Case cases[] = {
        {0, "0:00"},
        {5, "0:05"},
        {99, "0:99"},
        {100, "1:00"},
        {1250, "12:50"},
        {123456, "1234:56"},
        {100000, "1000:00"},
        {-1, "-0:01"},
        {-5, "-0:05"},
        {-150, "-1:50"},
        {-12345, "-123:45"},
        {INT64_MAX, "92233720368547758:07"},
        {INT64_MIN, "-92233720368547758:08"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_amount(c.minor), c.text) << c.minor;
}

TEST(row_functions, weights_are_kilograms_a_comma_and_three_gram_digits) {
    EXPECT_EQ(format_weight(1250), "1,250 kg");
    EXPECT_EQ(format_weight(800), "0,800 kg");
    EXPECT_EQ(format_weight(5), "0,005 kg");
    EXPECT_EQ(format_weight(12000), "12,000 kg");
}

TEST(row_functions, row_shapes_carry_only_what_they_are_given) {
    EXPECT_EQ(
        to_json_text(
            ReceiptLayout{"flexible",
                          {text_row_1col("dbl_size", "KVITTO", Align::Center),
                           text_row_2col("normal", 5, 85, Align::Left, Align::Right, " moms ", "3:00")},
                          0,
                          {}}),
        R"({"receipt_width":"flexible","rows":[{"type":"text","style":"dbl_size","columns":["KVITTO"],"align":"center"},)"
        R"({"type":"text","style":"normal","columns":[" moms ","3:00"],"tabs_percent":[5.0,85.0],"alignments":["left","right"]}],"document_number":0})");
}

TEST(row_functions, lines_of_one_article_at_one_price_are_printed_once) {
    const auto kaffe = sale_line("Kaffe", "1001", 1250, 1, 1250);
    const auto kaffe2 = sale_line("Kaffe stor", "1001", 1250, 2, 2500);  // the first line's name stays
    const auto dyrare = sale_line("Kaffe", "1001", 1500, 1, 1500);
    const auto weighed = sale_line("Godis", "1001", 1250, 1, 1000, 0.12, std::nullopt, 800);
    const auto open = sale_line("Tidningar", std::nullopt, 4900, 1, 4900);
    struct Case {
        const char* what;
        std::vector<ReceiptLine> lines;
        std::vector<ConsolidatedLine> entries;
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"1 + 2 of one article", {kaffe, kaffe2}, {entry("Kaffe", "1001", 1250, 3750, 3)}},
        {"two prices",
         {kaffe, dyrare, kaffe},
         {entry("Kaffe", "1001", 1250, 2500, 2), entry("Kaffe", "1001", 1500, 1500, 1)}},
        {"open amounts never merge",
         {open, open},
         {entry("Tidningar", std::nullopt, 4900, 4900, 1), entry("Tidningar", std::nullopt, 4900, 4900, 1)}},
        {"weighed lines never merge",
         {weighed, weighed},
         {entry("Godis", "1001", 1250, 1000, 1, 800), entry("Godis", "1001", 1250, 1000, 1, 800)}},
        {"an unweighed line passes a weighed entry",
         {weighed, kaffe, kaffe},
         {entry("Godis", "1001", 1250, 1000, 1, 800), entry("Kaffe", "1001", 1250, 2500, 2)}},
    };
    for (const auto& c : cases) EXPECT_EQ(consolidate_lines(c.lines), c.entries) << c.what;
}

TEST(row_functions, detail_rows_show_weight_or_quantity_with_the_unit_price) {
    EXPECT_EQ(entry("Kaffe", "1001", 1250, 3750, 3).detail_row(), "  3 x 12:50");
    EXPECT_EQ(entry("Godis", "2002", 8990, 11238, 1, 1250).detail_row(), "  1,250 kg x 89:90/kg");
    EXPECT_EQ(entry("Kaffe", "1001", 1250, 1250, 1).detail_row(), std::nullopt);
    EXPECT_EQ(entry("Tidningar", std::nullopt, 4900, 4900, 1).detail_row(), std::nullopt);
    EXPECT_EQ(ConsolidatedLine::from(sale_line("Kaffe", "1001", 1250, 2, 2500)).detail_row(), "  2 x 12:50");
}

TEST(row_functions, payment_methods_and_control_codes_as_printed) {
    using tovarn::receipt::PaymentMethod;
    EXPECT_EQ(payment_print_name(PaymentMethod::Cash), "KONTANT");
    EXPECT_EQ(payment_print_name(PaymentMethod::Card), "KORT");
    EXPECT_EQ(payment_print_name(PaymentMethod::Swish), "SWISH");
    EXPECT_EQ(payment_print_name(PaymentMethod::Invoice), "FAKTURA");
    EXPECT_EQ(payment_print_name(PaymentMethod::Credit), "TILLGODO");
    EXPECT_EQ(split_control_code("AB;CD;EF"), (std::vector<std::string>{"AB", ";CD;EF"}));
    EXPECT_EQ(split_control_code(";AB"), (std::vector<std::string>{"", ";AB"}));
    EXPECT_EQ(split_control_code("ABCDEF"), (std::vector<std::string>{"ABCDEF"}));
}

}  // namespace
