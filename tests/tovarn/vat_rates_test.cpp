#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/vat_rates.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::TempDir;
using tovarn::vat_rates::VatRates;

class vat_rates : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path file = dir.path() / "vat_rates.json";

    std::string error_of(const std::string& text) {
        dir.write("vat_rates.json", text);
        auto r = VatRates::load(file);
        if (r) return "";
        const std::string prefix = file.string() + ": ";
        EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
        return r.error().substr(prefix.size());
    }
    static std::string rates(const std::string& elements) { return R"({"rates":[)" + elements + "]}"; }
};

std::vector<std::pair<int, double>> entries(const VatRates& t) {
    std::vector<std::pair<int, double>> out;
    for (const auto& e : t.rates) out.emplace_back(e.index, e.percent);
    return out;
}

TEST_F(vat_rates, a_missing_file_gives_the_swedish_standard_rates) {
    auto r = VatRates::load(file);
    ASSERT_TRUE(r);
    EXPECT_EQ(entries(*r), (std::vector<std::pair<int, double>>{{1, 25.0}, {2, 12.0}, {3, 6.0}, {4, 0.0}}));
}

TEST_F(vat_rates, rates_are_returned_sorted_by_index_whatever_the_file_order) {
    dir.write("vat_rates.json", rates(R"({"index":3,"percent":6},{"index":1,"percent":25.0,"note":"x"},
                                         {"index":4,"percent":-5},{"index":2,"percent":150})"));
    auto r = VatRates::load(file);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(entries(*r), (std::vector<std::pair<int, double>>{{1, 25.0}, {2, 150.0}, {3, 6.0}, {4, -5.0}}));
}

TEST_F(vat_rates, each_fault_has_its_own_message) {
    const std::string ok3 = R"({"index":2,"percent":12},{"index":3,"percent":6},{"index":4,"percent":0})";
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"[]", "missing or non-array \"rates\""},
        {R"({"rates":{}})", "missing or non-array \"rates\""},
        {R"({"other":[]})", "missing or non-array \"rates\""},
        {rates("1,2,3"), "must have exactly 4 rates, got 3"},
        {rates("1,2,3,4,5"), "must have exactly 4 rates, got 5"},
        {rates(R"({"index":1.0,"percent":25},)" + ok3), "each rate needs an integer \"index\""},
        {rates(R"({"index":"1","percent":25},)" + ok3), "each rate needs an integer \"index\""},
        {rates("7," + ok3), "each rate needs an integer \"index\""},
        {rates(R"({"index":9223372036854775808,"percent":25},)" + ok3), "each rate needs an integer \"index\""},
        {rates(R"({"index":0,"percent":25},)" + ok3), "index must be 1-4, got 0"},
        {rates(R"({"index":5,"percent":"x"},)" + ok3), "index must be 1-4, got 5"},
        {rates(R"({"index":-3,"percent":25},)" + ok3), "index must be 1-4, got -3"},
        {rates(R"({"index":2,"percent":25},)" + ok3), "duplicate index 2"},
        {rates(R"({"index":1,"percent":"25"},)" + ok3), "each rate needs a numeric \"percent\""},
        {rates(R"({"index":1},)" + ok3), "each rate needs a numeric \"percent\""},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
    EXPECT_NE(error_of(""), "");
}

TEST(vat_rate_lookup, the_first_row_with_the_index_gives_its_fraction) {
    const VatRates table{{{2, 12.0}, {1, 25.0}, {2, 6.0}}};
    EXPECT_EQ(table.fraction_for_index(1), 0.25);
    EXPECT_EQ(table.fraction_for_index(2), 0.12);
    EXPECT_EQ(table.fraction_for_index(3), std::nullopt);
    EXPECT_EQ(table.fraction_for_index(-1), std::nullopt);
}

}  // namespace
