#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "src/journal.hpp"
#include "src/report.hpp"
#include "tests/support/command.hpp"
#include "tests/support/day_report.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace tovarn::report;
using testing_support::groups_with;
using testing_support::kaffebaren_till;
using testing_support::typical_day;

const std::filesystem::path kReportGoldenDir = std::filesystem::path(VEXO_SOURCE_DIR) / "tests/tovarn/golden/report";

std::string report_golden(const std::string& name) {
    return testing_support::TempDir::read(kReportGoldenDir / name);
}

const ReportOptions kAt = [] {
    ReportOptions o;
    o.produced_at = "2026-12-16T12:00:00";
    return o;
}();

XReportData collect(const std::vector<testing_support::GroupTaking>& takings, bool is_z_report = false,
                    const ReportOptions& options = kAt) {
    return collect_report_data(kaffebaren_till(), groups_with(takings), is_z_report, 0, 0, 0, 0, 0, {}, options);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

// The shell's answer to `jq <filter>` on `json`, written to a file first.
std::string jq(const std::string& filter, const std::string& json, const std::string& flags = "-c -r") {
    testing_support::TempDir dir;
    const auto file = dir.write("data.json", json);
    const auto out = testing_support::run_command("jq " + flags + " " + testing_support::shell_quoted(filter) + " " +
                                                  testing_support::shell_quoted(file.string()));
    EXPECT_EQ(out.status, 0) << "jq " << filter << " on " << json;
    return out.output;
}

const char* const kJournalKeys =
    "company_name,organisation_number,produced_at,register_designation,total_sales_minor,"
    "total_sales_by_main_group_minor,vat_by_rate,sales_by_group_and_rate,change_fund_minor,items_sold_count,"
    "services_sold_count,receipt_count,drawer_openings_count,receipt_copies_count,receipt_copies_total_minor,"
    "training_mode_receipts_count,training_mode_total_minor,sales_by_payment_method_minor,return_count,"
    "return_total_minor,discount_total_minor,other_reduction_count,other_reduction_total_minor,"
    "unfinished_sale_count,unfinished_sale_total_minor,grand_total_sales_minor,grand_total_returns_minor,"
    "grand_total_net_minor,z_report_sequence_number,control_unit_serial_number,control_unit_model,"
    "control_unit_version\n";

TEST(report_data, vat_is_rounded_half_to_even_per_group) {
    struct Case {
        std::int64_t gross;
        double rate;
        std::int64_t vat;
    };
    for (const Case c : {Case{1250, 0.25, 250}, Case{99, 0.25, 20}, Case{75, 0.06, 4}, Case{42, 0.12, 4},
                         Case{70, 0.12, 8}, Case{0, 0.25, 0}, Case{-1250, 0.25, -250}}) {
        const auto data = collect({{7, c.rate, c.gross}});
        SCOPED_TRACE(testing::Message() << c.gross << " at " << c.rate);
        ASSERT_EQ(data.sales_by_group_and_rate.size(), 1u);
        EXPECT_EQ(data.sales_by_group_and_rate[0], (GroupRateSales{7, c.rate, c.gross, c.vat, 0, 0}));
        EXPECT_EQ(data.vat_by_rate, (std::vector<VatRateTotals>{{c.rate, c.vat, c.gross - c.vat}}));
        EXPECT_EQ(data.total_sales_minor, c.gross);
    }
}

TEST(report_data, a_rates_vat_is_the_sum_of_the_groups_rounded_vat) {
    const auto data = collect({{1, 0.25, 2}, {2, 0.25, 2}});
    EXPECT_EQ(data.sales_by_group_and_rate[0].debit_vat_minor, 0);
    EXPECT_EQ(data.sales_by_group_and_rate[1].debit_vat_minor, 0);
    // taken on the rate's 4 öre at once the VAT would be 1
    EXPECT_EQ(data.vat_by_rate, (std::vector<VatRateTotals>{{0.25, 0, 4}}));
}

TEST(report_data, rows_by_group_then_rate_and_returns_stay_out_of_the_sales) {
    const auto data = collect({{20, 0.25, 400},
                               {3, 0.25, 1250},
                               {3, 0.06, 75},
                               {20, 0.12, 70},
                               {9, 0.06, 500, true},  // only returns, at a rate another group sold at
                               {9, 0.12, 42, true},
                               {11, 0.0, 300, true}});  // only returns, at a rate nobody sold at
    const std::vector<GroupRateSales> rows = {
        {3, 0.06, 75, 4, 0, 0},    {3, 0.25, 1250, 250, 0, 0}, {9, 0.06, 0, 0, 500, 28},
        {9, 0.12, 0, 0, 42, 4},    {11, 0.0, 0, 0, 300, 0},    {20, 0.12, 70, 8, 0, 0},
        {20, 0.25, 400, 80, 0, 0},
    };
    EXPECT_EQ(data.sales_by_group_and_rate, rows);
    const std::vector<VatRateTotals> rates = {{0.06, 4, 71}, {0.12, 8, 62}, {0.25, 330, 1320}};
    EXPECT_EQ(data.vat_by_rate, rates);
    EXPECT_EQ(data.total_sales_minor, 75 + 1250 + 70 + 400);
}

TEST(report_data, an_empty_period_keeps_the_stored_grand_totals) {
    const auto data = collect_report_data(kaffebaren_till(), {}, true, 0, 987654, 1000, 0, 0, {}, kAt);
    EXPECT_EQ(data.total_sales_minor, 0);
    EXPECT_TRUE(data.vat_by_rate.empty());
    EXPECT_TRUE(data.sales_by_group_and_rate.empty());
    EXPECT_EQ(data.grand_total_sales_minor, 987654);
    EXPECT_EQ(data.grand_total_returns_minor, 1000);
    EXPECT_EQ(data.grand_total_net_minor, 986654);
    EXPECT_EQ(data.change_fund_minor, 0);
    EXPECT_TRUE(data.total_sales_by_main_group_minor.empty());
}

TEST(report_data, the_figures_come_from_the_caller_and_the_fixed_ones_are_zero) {
    const auto z = typical_day(true);
    EXPECT_EQ(z.company_name, "Kaffebaren AB");
    EXPECT_EQ(z.organisation_number, "556677-8899");
    EXPECT_EQ(z.register_designation, "Kassa 1");
    EXPECT_EQ(z.produced_at, "2026-12-16T17:05:00");
    EXPECT_EQ(z.receipt_count, 7);
    EXPECT_EQ(z.items_sold_count, 9);
    EXPECT_EQ(z.services_sold_count, 1);
    EXPECT_EQ(z.change_fund_minor, 50000);
    EXPECT_EQ(z.receipt_copies_count, 2);
    EXPECT_EQ(z.receipt_copies_total_minor, 12500);
    EXPECT_EQ(z.grand_total_net_minor, 513825 - 1000);
    EXPECT_EQ(z.z_report_sequence_number, 12);
    EXPECT_EQ(z.control_unit_serial_number, "CC-0001");
    EXPECT_EQ(z.control_unit_model, "CleanCash Type A");
    EXPECT_EQ(z.control_unit_version, "1.2.3");
    EXPECT_TRUE(z.is_z_report);
    for (const auto always_zero : {z.drawer_openings_count, z.training_mode_receipts_count,
                                   z.training_mode_total_minor, z.return_count, z.return_total_minor,
                                   z.discount_total_minor, z.other_reduction_count, z.other_reduction_total_minor,
                                   z.unfinished_sale_count, z.unfinished_sale_total_minor})
        EXPECT_EQ(always_zero, 0);
}

TEST(report_data, an_x_report_carries_no_z_number_and_no_control_unit) {
    const auto x = typical_day(false);
    EXPECT_FALSE(x.is_z_report);
    EXPECT_EQ(x.z_report_sequence_number, std::nullopt);
    EXPECT_EQ(x.control_unit_serial_number, "");
    EXPECT_EQ(x.control_unit_model, "");
    EXPECT_EQ(x.control_unit_version, "");
    const auto dict = report_data_to_journal_dict(x);
    EXPECT_TRUE(dict.at("z_report_sequence_number").is_null());
    EXPECT_EQ(dict.at("control_unit_model"), "");
}

TEST(report_data, grand_total_net_saturates_rather_than_wraps) {
    const auto min = std::numeric_limits<std::int64_t>::min();
    const auto max = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(collect_report_data(kaffebaren_till(), {}, false, 0, min, 1, 0, 0, {}, kAt).grand_total_net_minor, min);
    EXPECT_EQ(collect_report_data(kaffebaren_till(), {}, false, 0, max, -1, 0, 0, {}, kAt).grand_total_net_minor, max);
}

TEST(report_data, produced_at_is_the_local_time_now_unless_given) {
    const char* old_tz = std::getenv("TZ");
    const std::string saved = old_tz ? old_tz : "";
    ::setenv("TZ", "CET-1", 1);
    ::tzset();
    const auto before = tovarn::journal::local_time_text(std::chrono::system_clock::now());
    const auto data = collect({}, false, ReportOptions{});
    const auto after = tovarn::journal::local_time_text(std::chrono::system_clock::now());
    old_tz ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
    EXPECT_LE(before, data.produced_at);
    EXPECT_LE(data.produced_at, after);
    EXPECT_EQ(data.produced_at.size(), std::string("2026-12-16T17:05:00").size());
}

TEST(report_data, journal_dict_holds_the_32_keys_in_order) {
    const auto dict = report_data_to_journal_dict(typical_day(true));
    EXPECT_EQ(dict.dump(), report_golden("z_report.json"));
    EXPECT_EQ(jq("keys_unsorted|join(\",\")", dict.dump()), kJournalKeys);
    EXPECT_EQ(jq("keys_unsorted|join(\",\")", report_data_to_journal_dict(typical_day(false)).dump()), kJournalKeys);
}

TEST(report_data, journal_dict_rows_keep_their_key_order_and_a_rate_that_is_no_number_is_null) {
    auto data = collect({{3, 0.12, 100}});
    EXPECT_EQ(report_data_to_journal_dict(data)["sales_by_group_and_rate"][0].dump().rfind(
                  R"({"group_number":3,"vat_rate":0.12,)", 0),
              0u);
    data.vat_by_rate[0].vat_rate = std::numeric_limits<double>::infinity();
    data.sales_by_group_and_rate[0].vat_rate = -std::numeric_limits<double>::infinity();
    const auto dict = report_data_to_journal_dict(data);
    EXPECT_EQ(dict["vat_by_rate"].dump(), R"([{"vat_rate":null,"vat_minor":11,"net_minor":89}])");
    EXPECT_TRUE(dict["sales_by_group_and_rate"][0]["vat_rate"].is_null());
}

TEST(report_data, golden_files_are_json) {
    for (const auto& dir : {kReportGoldenDir, std::filesystem::path(VEXO_SOURCE_DIR) / "tests/receipt_layout/golden"}) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() != ".json") continue;
            const auto out = testing_support::run_command(
                "jq -e . " + testing_support::shell_quoted(entry.path().string()) + " >/dev/null");
            EXPECT_EQ(out.status, 0) << entry.path();
        }
    }
}

// The till copies the dict into a Z_REPORT event; the journal writes it and
// moves on to the next period.
TEST(report_data, a_z_record_goes_through_the_journal_unchanged) {
    testing_support::TempDir dir;
    auto journal = tovarn::journal::Journal::new_(dir.path(), 12);
    ASSERT_TRUE(journal) << journal.error().message;

    tovarn::journal::JournalEvent z;
    z.event_type = tovarn::journal::JournalEventType::ZReport;
    const auto dict = report_data_to_journal_dict(typical_day(true));
    for (const auto& [key, value] : dict.items()) z.data[key] = value;
    const auto written = journal->record(z);
    ASSERT_TRUE(written) << written.error().message;

    tovarn::journal::JournalEvent next;
    next.event_type = tovarn::journal::JournalEventType::ReceiptOpened;
    ASSERT_TRUE(journal->record(next));

    const auto period_12 = testing_support::TempDir::read(dir.path() / "journal_z000012.ndjson");
    ASSERT_FALSE(period_12.empty());
    const std::string keys_by_name = jq("keys|join(\",\")", report_golden("z_report.json"));
    EXPECT_EQ(jq("keys_unsorted|join(\",\")", period_12), "event_id,event_type,timestamp," + keys_by_name);
    // the same 32 values, whatever the order of their keys
    EXPECT_EQ(jq("del(.event_id,.event_type,.timestamp)", period_12, "-S -c"), jq(".", report_golden("z_report.json"), "-S -c"));
    EXPECT_EQ(jq(".event_type", period_12), "Z_REPORT\n");

    const auto period_13 = testing_support::TempDir::read(dir.path() / "journal_z000013.ndjson");
    EXPECT_EQ(jq(".event_type", period_13), "RECEIPT_OPENED\n");
    EXPECT_EQ(journal->period_number(), 13);
}

TEST(report_text, z_and_x_reports_line_by_line) {
    EXPECT_EQ(format_report_text(typical_day(true)), report_golden("z_report.txt"));
    // X: "Datum/tid" followed at once by the rule
    EXPECT_EQ(format_report_text(typical_day(false)), report_golden("x_report.txt"));
}

TEST(report_text, the_title_line_is_40_characters) {
    for (const bool z : {false, true}) {
        const auto lines = lines_of(format_report_text(typical_day(z)));
        EXPECT_EQ(lines[1], std::string(14, ' ') + (z ? "Z" : "X") + "-DAGRAPPORT" + std::string(14, ' '));
        EXPECT_EQ(lines[1].size(), 40u);
    }
}

TEST(report_text, z_header_without_serial_or_number) {
    auto data = typical_day(true);
    data.control_unit_serial_number.clear();
    data.z_report_sequence_number.reset();
    const auto lines = lines_of(format_report_text(data));
    EXPECT_EQ(lines[7], "Löpnummer: None");
    EXPECT_EQ(lines[8], "Kontrollenhet: CleanCash Type A (version 1.2.3)");
    EXPECT_EQ(lines[9], std::string(40, '-'));
}

TEST(report_text, an_empty_period) {
    const auto data = collect_report_data(kaffebaren_till(), {}, false, 0, 0, 0, 0, 0, {}, kAt);
    const auto lines = lines_of(format_report_text(data));
    ASSERT_EQ(lines.size(), 29u);
    EXPECT_EQ(lines[8], "Total försäljning: 0.00 kr");
    EXPECT_EQ(lines[9], "Moms per momssats:");
    EXPECT_EQ(lines[10], "  (ingen försäljning)");
    EXPECT_EQ(lines[18], "Försäljning per betalningsmedel:");
    EXPECT_EQ(lines[19], "  (ingen försäljning)");
    EXPECT_EQ(lines[20], "Antal returer: 0 (0.00 kr)");
}

TEST(report_text, amounts_have_a_point_and_two_decimals) {
    struct Case {
        std::int64_t minor;
        const char* text;
    };
    for (const Case c : {Case{12345, "123.45"}, Case{5, "0.05"}, Case{-150, "-1.50"}, Case{0, "0.00"},
                         Case{50000, "500.00"}, Case{-5, "-0.05"}}) {
        XReportData data;
        data.change_fund_minor = c.minor;
        EXPECT_EQ(lines_of(format_report_text(data))[11], std::string("Växelkassa: ") + c.text + " kr");
    }
}

TEST(report_text, vat_rows_round_the_rate_half_to_even) {
    struct Case {
        double rate;
        const char* text;
    };
    XReportData data;
    const std::vector<Case> cases = {{0.25, "25%"}, {0.06, "6%"}, {0.0, "0%"}, {0.125, "12%"}, {0.375, "38%"},
                                     {-0.001, "0%"}};
    for (const auto& c : cases) data.vat_by_rate.push_back({c.rate, 2000, 8000});
    const auto lines = lines_of(format_report_text(data));
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(lines[10 + i], std::string("  ") + cases[i].text + ": moms 20.00 kr, netto 80.00 kr");
}

TEST(report_text, main_groups_and_payment_methods_by_name) {
    XReportData data;
    data.total_sales_by_main_group_minor = {{"Mat", 2500}, {"Dryck", 1250}};
    data.sales_by_payment_method_minor = {{"card", 100}, {"Swish", 200}, {"invoice", 300},
                                          {"credit", 400}, {"gift", 500}, {"CASH", 600}};
    const auto text = format_report_text(data);
    EXPECT_NE(text.find("Total försäljning: 0.00 kr\nPer huvudgrupp:\n  Dryck: 12.50 kr\n  Mat: 25.00 kr\n"
                        "Moms per momssats:\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Försäljning per betalningsmedel:\n  KONTANT: 6.00 kr\n  SWISH: 2.00 kr\n  KORT: 1.00 kr\n"
                        "  TILLGODO: 4.00 kr\n  gift: 5.00 kr\n  FAKTURA: 3.00 kr\nAntal returer"),
              std::string::npos)
        << text;
}

}  // namespace
