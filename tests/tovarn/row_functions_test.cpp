#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "src/receipt_layout_json.hpp"
#include "src/receipt_layout_rows.hpp"

namespace {

using namespace tovarn::receipt_layout;

TEST(row_functions, amounts_are_kronor_a_colon_and_two_ore_digits) {
    struct Case {
        std::int64_t minor;
        const char* text;
    };
    const Case cases[] = {
        {0, "0:00"},        {5, "0:05"},          {99, "0:99"},
        {100, "1:00"},      {1250, "12:50"},      {123456, "1234:56"},
        {100000, "1000:00"}, {-1, "-0:01"},        {-5, "-0:05"},
        {-150, "-1:50"},    {-12345, "-123:45"},  {INT64_MAX, "92233720368547758:07"},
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
    EXPECT_EQ(to_json_text(ReceiptLayout{"flexible",
                                         {text_row_1col("dbl_size", "KVITTO", Align::Center),
                                          text_row_2col("normal", 5, 85, Align::Left, Align::Right, " moms ", "3:00")},
                                         0,
                                         {}}),
              R"({"receipt_width":"flexible","rows":[{"type":"text","style":"dbl_size","columns":["KVITTO"],"align":"center"},)"
              R"({"type":"text","style":"normal","columns":[" moms ","3:00"],"tabs_percent":[5.0,85.0],"alignments":["left","right"]}],"document_number":0})");
}

}  // namespace
