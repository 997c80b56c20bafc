#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "src/bookkeeping.hpp"
#include "tests/support/day_report.hpp"

namespace {

using testing_support::kaffebaren_till;
using testing_support::voucher_day;
using tovarn::bookkeeping::build_voucher;
using tovarn::bookkeeping::LineBuilder;
using tovarn::bookkeeping::Voucher;
using tovarn::bookkeeping::VoucherLine;
using tovarn::chart_of_accounts::ChartOfAccounts;
using tovarn::report::GroupRateSales;
using tovarn::report::XReportData;

const ChartOfAccounts kBas = ChartOfAccounts::bas_default();

// A report with only what the voucher reads.
XReportData day(std::map<std::string, std::int64_t> payments, std::vector<GroupRateSales> rows = {},
                std::int64_t discounts = 0) {
    XReportData data;
    data.sales_by_payment_method_minor = std::move(payments);
    data.sales_by_group_and_rate = std::move(rows);
    data.discount_total_minor = discounts;
    data.z_report_sequence_number = 4;
    data.produced_at = "2026-12-16T17:05:00";
    data.register_designation = "Kassa 2";
    return data;
}

std::vector<VoucherLine> lines_of(const XReportData& data, const ChartOfAccounts& chart = kBas) {
    const auto voucher = build_voucher(data, chart);
    EXPECT_TRUE(voucher) << voucher.error();
    return voucher ? voucher->lines : std::vector<VoucherLine>{};
}

TEST(bookkeeping, a_typical_day_balances_on_the_bas_chart) {
    const auto voucher = build_voucher(voucher_day(kaffebaren_till()), kBas);
    ASSERT_TRUE(voucher) << voucher.error();
    EXPECT_EQ(*voucher, (Voucher{"Z",
                                 12,
                                 "20250314",
                                 "Dagsrapport Z12, Kassa 1",
                                 {{"1580", 15000, 0, "Försäljning KORT"},
                                  {"1910", 10000, 0, "Försäljning KONTANT"},
                                  {"2611", 0, 4000, "Utgående moms 25 %"},
                                  {"2621", 0, 536, "Utgående moms 12 %"},
                                  {"3001", 0, 16000, "Försäljning 25 %"},
                                  {"3002", 0, 4464, "Försäljning 12 %"}},
                                 0}));
    EXPECT_EQ(voucher->total_debit_minor(), 25000);
    EXPECT_EQ(voucher->total_credit_minor(), 25000);
}

TEST(bookkeeping, a_difference_goes_to_the_imbalance_account) {
    const auto over = build_voucher(voucher_day(kaffebaren_till(), 10001), kBas);
    ASSERT_TRUE(over) << over.error();
    EXPECT_EQ(over->lines.back(), (VoucherLine{"2999", 0, 1, "Avräkning, differens"}));
    EXPECT_EQ(over->lines[1], (VoucherLine{"1910", 10001, 0, "Försäljning KONTANT"}));
    EXPECT_EQ(over->imbalance_minor, 1);
    EXPECT_EQ(over->text, "Dagsrapport Z12, Kassa 1 (DIFFERENS)");
    EXPECT_EQ(over->total_debit_minor(), 25001);
    EXPECT_EQ(over->total_credit_minor(), 25001);

    const auto short_ = build_voucher(voucher_day(kaffebaren_till(), 9850), kBas);
    ASSERT_TRUE(short_) << short_.error();
    EXPECT_EQ(short_->lines.back(), (VoucherLine{"2999", 150, 0, "Avräkning, differens"}));
    EXPECT_EQ(short_->imbalance_minor, -150);

    auto no_account = kBas;
    no_account.imbalance.clear();
    const auto refused = build_voucher(voucher_day(kaffebaren_till(), 10001), no_account);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "verifikatet går inte ihop (1 öre) och inget avräkningskonto är angivet");
    const auto refused_short = build_voucher(voucher_day(kaffebaren_till(), 9850), no_account);
    ASSERT_FALSE(refused_short);
    EXPECT_EQ(refused_short.error(),
              "verifikatet går inte ihop (-150 öre) och inget avräkningskonto är angivet");
}

TEST(bookkeeping, an_empty_day_has_no_lines) {
    XReportData data;
    data.register_designation = "Kassa 1";
    const auto voucher = build_voucher(data, kBas);
    ASSERT_TRUE(voucher) << voucher.error();
    EXPECT_EQ(*voucher, (Voucher{"Z", 0, "", "Dagsrapport Z0, Kassa 1", {}, 0}));
    EXPECT_EQ(voucher->total_debit_minor(), 0);
}

TEST(bookkeeping, the_date_is_eight_digits_before_the_time) {
    const std::pair<const char*, const char*> cases[] = {
        {"2025-03-14T18:02:11", "20250314"},
        {"2025-3-14T10:00:00", ""},
        {"20250314", "20250314"},
        {"2025-03-14 18:02", ""},
        {"x2025y03z14T18", "20250314"},
        {"", ""},
        {"2025-03-14T", "20250314"},
        {"T2025-03-14", ""},
    };
    for (const auto& [produced_at, date] : cases) {
        EXPECT_EQ(tovarn::bookkeeping::voucher_date(produced_at), date) << produced_at;
        auto data = day({});
        data.produced_at = produced_at;
        EXPECT_EQ(build_voucher(data, kBas)->date, date) << produced_at;
    }
}

TEST(bookkeeping, payment_methods_by_exact_name_with_swedish_texts) {
    EXPECT_EQ(lines_of(day({{"CASH", -500}})),
              (std::vector<VoucherLine>{{"1910", 0, 500, "Utgivet KONTANT"},
                                        {"2999", 500, 0, "Avräkning, differens"}}));
    auto chart = kBas;
    chart.payment_methods = {{"Card", "1580"},        {"SWISH", "1910"}, {"CASH", "1910"},
                             {"PRESENTKORT", "2421"}, {"CREDIT", ""},    {"INVOICE", "1510"}};
    EXPECT_EQ(lines_of(day({{"Card", 300},
                            {"SWISH", 200},
                            {"CASH", 100},
                            {"PRESENTKORT", 50},
                            {"CREDIT", 70},
                            {"INVOICE", -20}}),
                       chart),
              (std::vector<VoucherLine>{{"1510", 0, 20, "Utgivet FAKTURA"},
                                        {"1580", 300, 0, "Försäljning KORT"},
                                        // the methods are visited by name: CASH before SWISH
                                        {"1910", 300, 0, "Försäljning KONTANT"},
                                        {"2421", 50, 0, "Försäljning PRESENTKORT"},
                                        {"2999", 0, 630, "Avräkning, differens"}}));
}

TEST(bookkeeping, sales_and_returns_per_group_and_rate) {
    auto chart = kBas;
    chart.group_accounts["7"]["25.0"] = {"3011", "3051", "2611", "2615"};
    const auto lines = lines_of(day({{"CASH", 22740}},
                                    {{1, 0.25, 12500, 2500, 1250, 250},
                                     {1, 0.0, 1000, 0, 0, 0},
                                     {7, 0.25, 10000, 2000, 0, 0},
                                     {7, 0.12, 1120, 120, 0, 0}},
                                    630),
                                chart);
    EXPECT_EQ(lines, (std::vector<VoucherLine>{
                         {"1910", 22740, 0, "Försäljning KONTANT"},
                         {"2611", 250, 0, "Moms retur 25 %"},
                         {"2611", 0, 4500, "Utgående moms 25 %"},
                         {"2621", 0, 120, "Utgående moms 12 %"},
                         {"3001", 1000, 0, "Retur 25 %"},
                         {"3001", 0, 10000, "Försäljning 25 %"},
                         {"3002", 0, 1000, "Försäljning 12 %"},  // group 7 has no 12.0: the default's
                         {"3004", 0, 1000, "Försäljning 0 %"},   // no VAT at 0 %, so no VAT line
                         {"3011", 0, 8000, "Försäljning 25 %"},
                         {"4600", 630, 0, "Lämnade rabatter"},
                     }));
}

TEST(bookkeeping, refusals_name_what_the_chart_lacks) {
    const struct {
        const char* name;
        XReportData data;
        std::function<void(ChartOfAccounts&)> change;
        std::string error;
    } cases[] = {
        {"unknown method", day({{"CASH", 100}, {"GIFT", 100}}), [](ChartOfAccounts&) {},
         "betalmedlet \"GIFT\" saknar konto i kontoplanen"},
        {"method in other case", day({{"Card", 100}}), [](ChartOfAccounts&) {},
         "betalmedlet \"Card\" saknar konto i kontoplanen"},
        {"quoted method", day({{"Pre\"sent\\kort\n", 100}}), [](ChartOfAccounts&) {},
         "betalmedlet \"Pre\\\"sent\\\\kort\\n\" saknar konto i kontoplanen"},
        {"no methods at all", day({{"CASH", 0}}), [](ChartOfAccounts& c) { c.payment_methods.clear(); },
         "betalmedlet \"CASH\" saknar konto i kontoplanen"},
        {"no accounts for the rate", day({}, {{3, 0.07, 107, 7, 0, 0}}), [](ChartOfAccounts&) {},
         "momssatsen 7.0 % saknar konton i kontoplanen (varugrupp 3)"},
        {"no net account", day({}, {{1, 0.25, 125, 25, 0, 0}}),
         [](ChartOfAccounts& c) {
             c.default_group_accounts["25.0"].net_debit.clear();
             c.default_group_accounts["25.0"].vat_debit.clear();
         },
         "varugrupp 1 saknar konto för netto debet vid 25 % - fyll i det i kontoplanen"},
        {"no VAT account though the VAT is 0", day({}, {{1, 0.06, 1, 0, 0, 0}}),
         [](ChartOfAccounts& c) { c.default_group_accounts["6.0"].vat_debit.clear(); },
         "varugrupp 1 saknar konto för moms debet vid 6 % - fyll i det i kontoplanen"},
        {"no return account", day({}, {{2, 0.125, 0, 0, 1125, 125}}),
         [](ChartOfAccounts& c) {
             c.default_group_accounts["12.5"] = {"3002", "", "2621", ""};
         },
         "varugrupp 2 saknar konto för netto kredit vid 12.5 % - fyll i det i kontoplanen"},
        {"no return VAT account", day({}, {{2, 0.12, 0, 0, 112, 12}}),
         [](ChartOfAccounts& c) { c.default_group_accounts["12.0"].vat_credit.clear(); },
         "varugrupp 2 saknar konto för moms kredit vid 12 % - fyll i det i kontoplanen"},
        {"no discount account", day({}, {}, 50), [](ChartOfAccounts& c) { c.discounts.clear(); },
         "rabatter saknar konto i kontoplanen"},
    };
    for (const auto& c : cases) {
        auto chart = kBas;
        c.change(chart);
        const auto voucher = build_voucher(c.data, chart);
        ASSERT_FALSE(voucher) << c.name;
        EXPECT_EQ(voucher.error(), c.error) << c.name;
    }
    // Sales alone need no return accounts, and a discount-free day no discount account.
    auto chart = kBas;
    chart.default_group_accounts["25.0"].net_credit.clear();
    chart.default_group_accounts["25.0"].vat_credit.clear();
    chart.discounts.clear();
    EXPECT_TRUE(build_voucher(day({{"CASH", 125}}, {{1, 0.25, 125, 25, 0, 0}}), chart));
}

TEST(bookkeeping, line_builder_sums_per_account_and_side) {
    LineBuilder builder;
    builder.debit("", 100, "no account");
    builder.credit("1910", 0, "nothing");
    builder.credit("9", 100, "first");
    builder.credit("9", -30, "second");
    builder.debit("10", 5, "ten");
    builder.credit("10", 7, "ten back");
    builder.debit("9", 1, "nine");
    EXPECT_EQ(
        builder.lines(),
        (std::vector<VoucherLine>{
            {"10", 5, 0, "ten"}, {"10", 0, 7, "ten back"}, {"9", 1, 0, "nine"}, {"9", 0, 70, "first"}}));
}

TEST(bookkeeping, rate_labels) {
    const std::pair<double, const char*> cases[] = {
        {0.25, "25"},     {0.12, "12"},    {0.06, "6"},
        {0.0, "0"},       {-0.0, "0"},     {0.125, "12.5"},
        {0.07, "7"},      {0.375, "37.5"}, {0.2500000000001, "25"},
        {0.0625, "6.25"}, {-0.25, "-25"}};
    for (const auto& [rate, label] : cases) EXPECT_EQ(tovarn::bookkeeping::rate_label(rate), label) << rate;
}

}  // namespace
