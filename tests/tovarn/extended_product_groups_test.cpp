#include <string>

#include <gtest/gtest.h>

#include "src/extended_product_groups.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::TempDir;
using tovarn::extended_product_groups::load;
using tovarn::vat_rates::VatRates;

// Loads `groups` (the array's text) with the default VAT table.
decltype(load({}, {})) load_groups(const TempDir& dir, const std::string& groups) {
    const auto path = dir.write("config/extended_product_groups.json", R"({"groups": )" + groups + "}");
    return load(path, VatRates::default_());
}

TEST(extended_product_groups, a_missing_file_means_no_groups) {
    TempDir dir;
    auto groups = load(dir.path() / "config" / "extended_product_groups.json", VatRates::default_());
    ASSERT_TRUE(groups);
    EXPECT_TRUE(groups->empty());
}

TEST(extended_product_groups, a_full_group_and_the_defaults) {
    TempDir dir;
    auto groups = load_groups(dir, R"([
        {"number": 12, "name": "Kaffe", "vat_rate_index": 2, "default_price_minor": -500, "is_service": true,
         "margin_percent": 12, "discountable": false, "concept": "café", "extra": [1, 2]},
        {"number": 7, "name": "Tidning", "default_price_minor": 12.5, "is_service": 1,
         "margin_percent": "12", "discountable": "no", "concept": 5},
        {"number": 999999, "name": "Sist", "default_price_minor": "500"}
    ])");
    ASSERT_TRUE(groups) << groups.error().message;
    ASSERT_EQ(groups->size(), 3u);
    const auto& kaffe = (*groups)[0];
    EXPECT_EQ(kaffe.number, 12);
    EXPECT_EQ(kaffe.name, "Kaffe");
    EXPECT_EQ(kaffe.vat_rate, 0.12);
    EXPECT_EQ(kaffe.vat_rate_index, 2);
    EXPECT_EQ(kaffe.default_price_minor, -500);
    EXPECT_TRUE(kaffe.is_service);
    EXPECT_EQ(kaffe.margin_percent, 12.0);
    EXPECT_FALSE(kaffe.discountable);
    EXPECT_EQ(kaffe.concept_, "café");
    const auto& tidning = (*groups)[1];
    EXPECT_EQ(tidning.vat_rate, 0.25);  // neither VAT key: table row 1
    EXPECT_EQ(tidning.vat_rate_index, 1);
    EXPECT_EQ(tidning.default_price_minor, 0);
    EXPECT_FALSE(tidning.is_service);
    EXPECT_EQ(tidning.margin_percent, 30.0);
    EXPECT_TRUE(tidning.discountable);
    EXPECT_EQ(tidning.concept_, "");
    EXPECT_EQ((*groups)[2].number, 999999);
    EXPECT_EQ((*groups)[2].default_price_minor, 0);
}

TEST(extended_product_groups, how_the_vat_rate_is_chosen) {
    struct Case {
        const char* keys;
        double rate;
        int index;
    };
    const Case cases[] = {
        {R"("vat_rate_index": 2)", 0.12, 2},
        {R"("vat_rate_index": 2.0, "vat_rate": 0.06)", 0.06, 0},
        {R"("vat_rate_index": "3", "vat_rate": 0.06)", 0.06, 0},
        {R"("vat_rate": 25)", 25.0, 0},
        {R"("vat_rate_index": 4, "vat_rate": 0.06)", 0.0, 4},
        {R"("vat_rate": "0.06")", 0.25, 1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto groups = load_groups(dir, std::string(R"([{"number": 1, "name": "A", )") + c.keys + "}]");
        ASSERT_TRUE(groups) << c.keys << ": " << groups.error().message;
        EXPECT_EQ((*groups)[0].vat_rate, c.rate) << c.keys;
        EXPECT_EQ((*groups)[0].vat_rate_index, c.index) << c.keys;
    }
}

TEST(extended_product_groups, row_one_of_the_table_is_the_default_rate) {
    TempDir dir;
    const auto path = dir.write("groups.json", R"({"groups": [{"number": 1, "name": "A"}]})");
    VatRates table{{{1, 6.0}, {2, 12.0}, {3, 25.0}, {4, 0.0}}};
    EXPECT_EQ(load(path, table).value()[0].vat_rate, 0.06);
    VatRates without_row_one{{{2, 12.0}, {3, 6.0}, {4, 0.0}}};
    EXPECT_EQ(load(path, without_row_one).value()[0].vat_rate, 0.25);
}

TEST(extended_product_groups, refusals_name_the_file_and_the_fault) {
    struct Case {
        const char* file;
        const char* message;
    };
    const Case cases[] = {
        {R"([1])", R"(missing or non-array "groups")"},
        {R"({"groups": {}})", R"(missing or non-array "groups")"},
        {R"({"group": []})", R"(missing or non-array "groups")"},
        {R"({"groups": [5]})", R"(each group needs an integer "number")"},
        {R"({"groups": [{"number": 1.0, "name": "A"}]})", R"(each group needs an integer "number")"},
        {R"({"groups": [{"number": "1", "name": "A"}]})", R"(each group needs an integer "number")"},
        {R"({"groups": [{"number": 9223372036854775808, "name": "A"}]})", R"(each group needs an integer "number")"},
        {R"({"groups": [{"number": 1}]})", R"(each group needs a string "name")"},
        {R"({"groups": [{"number": 7, "name": "A"}, {"number": 7}]})", "duplicate product group number 7"},
        {R"({"groups": [{"number": 4294967297, "name": "A"}, {"number": 1, "name": "B"}]})",
         "Product group number must be 1-999999, got 4294967297"},
        {R"({"groups": [{"number": 1, "name": "A"}, {"number": 4294967297, "name": "B"}]})",
         "Product group number must be 1-999999, got 4294967297"},
        {R"({"groups": [{"number": 0, "name": "A"}]})", "Product group number must be 1-999999, got 0"},
        {R"({"groups": [{"number": 1000000, "name": "A"}]})", "Product group number must be 1-999999, got 1000000"},
        {R"({"groups": [{"number": 3, "name": "A", "vat_rate_index": 5}]})",
         "group 3's vat_rate_index 5 is not a row in vat_rates.json"},
        {R"({"groups": [{"number": 3, "name": "A", "vat_rate_index": 18446744073709551615}]})",
         "group 3's vat_rate_index 18446744073709551615 is not a row in vat_rates.json"},
        {R"({"groups": [{"number": 3, "name": "A", "vat_rate_index": 4294967297}]})",
         "group 3's vat_rate_index 4294967297 is not a row in vat_rates.json"},
        {R"({"groups": [{"number": 3, "name": "A", "vat_rate_index": -1}]})",
         "group 3's vat_rate_index -1 is not a row in vat_rates.json"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto path = dir.write("extended_product_groups.json", c.file);
        auto groups = load(path, VatRates::default_());
        ASSERT_FALSE(groups) << c.file;
        EXPECT_EQ(groups.error().message, path.string() + ": " + c.message) << c.file;
    }
}

TEST(extended_product_groups, unreadable_files_give_the_path_and_the_reason) {
    TempDir dir;
    const auto empty = dir.write("empty.json", "");
    auto groups = load(empty, VatRates::default_());
    ASSERT_FALSE(groups);
    EXPECT_EQ(groups.error().message.rfind(empty.string() + ": ", 0), 0u);
    EXPECT_GT(groups.error().message.size(), empty.string().size() + 2);

    std::filesystem::create_directories(dir.path() / "folder.json");
    auto folder = load(dir.path() / "folder.json", VatRates::default_());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message.rfind((dir.path() / "folder.json").string() + ": ", 0), 0u);
}

}  // namespace
