#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "src/vat_rates.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::TempDir;
using tovarn::vat_rates::VatRates;

TEST(vat_rates_save, every_percent_is_written_with_a_fraction_and_loads_back) {
    TempDir dir;
    const auto file = dir.path() / "vat_rates.json";
    const VatRates table{{{1, 25}, {2, 12.5}, {3, -6}, {4, 0}}};
    ASSERT_TRUE(table.save(file));
    EXPECT_EQ(TempDir::read(file),
              "{\n  \"rates\": [\n    {\n      \"index\": 1,\n      \"percent\": 25.0\n    },\n"
              "    {\n      \"index\": 2,\n      \"percent\": 12.5\n    },\n"
              "    {\n      \"index\": 3,\n      \"percent\": -6.0\n    },\n"
              "    {\n      \"index\": 4,\n      \"percent\": 0.0\n    }\n  ]\n}");
    const auto loaded = VatRates::load(file);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->fraction_for_index(2), 0.125);
    EXPECT_EQ(loaded->fraction_for_index(3), -0.06);
    EXPECT_EQ(TempDir::names(dir.path()), std::set<std::string>{"vat_rates.json"});
}

TEST(vat_rates_save, a_percent_that_is_not_a_number_is_written_as_null_and_refused_on_load) {
    TempDir dir;
    const auto file = dir.path() / "vat_rates.json";
    const VatRates table{{{1, std::numeric_limits<double>::quiet_NaN()}, {2, 12}, {3, 6}, {4, 0}}};
    ASSERT_TRUE(table.save(file));
    EXPECT_NE(TempDir::read(file).find("\"percent\": null"), std::string::npos) << TempDir::read(file);
    const auto loaded = VatRates::load(file);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), file.string() + ": each rate needs a numeric \"percent\"");
}

TEST(vat_rates_save, a_failed_save_names_the_file_and_keeps_the_old_one) {
    TempDir dir;
    const auto missing = dir.path() / "no-folder" / "vat_rates.json";
    const auto into_nothing = VatRates::default_().save(missing);
    ASSERT_FALSE(into_nothing);
    EXPECT_EQ(into_nothing.error().rfind((dir.path() / "no-folder").string(), 0), 0u) << into_nothing.error();

    // A folder in place of the file: written beside it, but it cannot be replaced.
    dir.write("vat_rates.json/keep", "old");
    const auto over_folder = VatRates::default_().save(dir.path() / "vat_rates.json");
    ASSERT_FALSE(over_folder);
    EXPECT_EQ(over_folder.error().rfind((dir.path() / "vat_rates.json").string() + ": ", 0), 0u)
        << over_folder.error();
    EXPECT_EQ(TempDir::read(dir.path() / "vat_rates.json" / "keep"), "old");
    EXPECT_EQ(TempDir::names(dir.path()), std::set<std::string>{"vat_rates.json"});
}

}  // namespace
