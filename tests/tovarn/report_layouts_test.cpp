#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "src/receipt_layout/kortterminal.hpp"
#include "src/receipt_layout/rapport.hpp"
#include "src/receipt_layout/verifikation.hpp"
#include "src/receipt_layout_json.hpp"
#include "src/receipt_layout_rows.hpp"
#include "tests/support/day_report.hpp"
#include "tests/support/layout_golden.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace tovarn::receipt_layout;
using tovarn::card_payment::TerminalReport;
using tovarn::nets_ecr::IssuerTotals;
using tovarn::report::XReportData;
using testing_support::kaffebaren_till;
using testing_support::typical_day;

using testing_support::layout_golden;

const TextRow& text(const ReceiptRow& row) {
    return std::get<TextRow>(row);
}

// The first column of every row, which names each row of these printouts.
std::vector<std::string> first_columns(const ReceiptLayout& layout) {
    std::vector<std::string> out;
    for (const auto& row : layout.rows) out.push_back(text(row).columns.at(0));
    return out;
}

const TextRow* row_labelled(const ReceiptLayout& layout, const std::string& label) {
    for (const auto& row : layout.rows)
        if (text(row).columns.at(0) == label) return &text(row);
    return nullptr;
}

TEST(report_layout, z_report_row_by_row) {
    EXPECT_EQ(to_json_text(rapport::report_data_to_receipt_layout(typical_day(true))), layout_golden("day_report_z.json"));
}

TEST(report_layout, x_report_is_the_z_report_less_its_three_rows) {
    auto z = rapport::report_data_to_receipt_layout(typical_day(true));
    const auto x = rapport::report_data_to_receipt_layout(typical_day(false));
    // collected as X, the data lacks the Z number and control unit too; the
    // rows left must not depend on them
    z.rows.erase(z.rows.begin() + 5, z.rows.begin() + 8);
    std::get<TextRow>(z.rows[0]).columns[0] = "X-DAGRAPPORT";
    EXPECT_EQ(x, z);
}

TEST(report_layout, z_header_without_serial_number_model_version_or_number) {
    auto data = typical_day(true);
    data.control_unit_serial_number.clear();
    data.control_unit_model.clear();
    data.control_unit_version.clear();
    data.z_report_sequence_number.reset();
    const auto layout = rapport::report_data_to_receipt_layout(data);
    EXPECT_EQ(text(layout.rows[5]), label_row("Löpnummer", "None"));
    EXPECT_EQ(text(layout.rows[6]), label_row("Kontrollenhet", " (v)"));
    EXPECT_EQ(row_labelled(layout, "Tillverkningsnr"), nullptr);
    EXPECT_EQ(first_columns(layout)[7], "TOTAL FÖRSÄLJNING");
}

TEST(report_layout, a_day_without_sales) {
    XReportData data;
    data.produced_at = "2026-12-16T09:00:00";
    const auto layout = rapport::report_data_to_receipt_layout(data);
    const auto rows = first_columns(layout);
    EXPECT_EQ(rows[6], "(ingen försäljning)");
    EXPECT_EQ(text(layout.rows[6]), text_row_1col("normal", "(ingen försäljning)", Align::Left));
    EXPECT_EQ(rows[7], "Växelkassa");
    EXPECT_EQ(rows[14], "Försäljning per betalningsmedel: (ingen försäljning)");
    EXPECT_EQ(rows[15], "Antal returer");
    EXPECT_EQ(row_labelled(layout, "Per huvudgrupp:"), nullptr);
    EXPECT_EQ(rows.size(), 22u);
}

TEST(report_layout, main_groups_and_payment_method_names) {
    XReportData data;
    data.total_sales_by_main_group_minor = {{"Mat", 2500}, {"Dryck", 1250}};
    data.sales_by_payment_method_minor = {{"cash", 100}, {"PRESENTKORT", 200}, {"Swish", 300}};
    const auto layout = rapport::report_data_to_receipt_layout(data);
    const auto indented = [](const char* label, const char* amount) {
        return text_row_2col("normal", 5, 85, Align::Left, Align::Right, label, amount);
    };
    EXPECT_EQ(text(layout.rows[6]), text_row_1col("normal", "Per huvudgrupp:", Align::Left));
    EXPECT_EQ(text(layout.rows[7]), indented("Dryck", "12:50"));
    EXPECT_EQ(text(layout.rows[8]), indented("Mat", "25:00"));
    const auto heading = first_columns(layout);
    const auto at = std::find(heading.begin(), heading.end(), "Försäljning per betalningsmedel:") - heading.begin();
    ASSERT_LT(at + 3, static_cast<std::ptrdiff_t>(layout.rows.size()));
    EXPECT_EQ(text(layout.rows[at + 1]), indented("PRESENTKORT", "2:00"));
    EXPECT_EQ(text(layout.rows[at + 2]), indented("SWISH", "3:00"));
    EXPECT_EQ(text(layout.rows[at + 3]), indented("KONTANT", "1:00"));
}

TEST(report_layout, amounts_keep_their_sign_at_the_extremes) {
    for (const auto& [minor, shown] : std::vector<std::pair<std::int64_t, std::string>>{
             {-150, "-1:50"}, {std::numeric_limits<std::int64_t>::min(), "-92233720368547758:08"}, {5, "0:05"}}) {
        XReportData data;
        data.change_fund_minor = minor;
        const auto layout = rapport::report_data_to_receipt_layout(data);
        const auto* row = row_labelled(layout, "Växelkassa");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->columns[1], shown);
    }
}

// The receipt's VAT rows and the report's share one label.
TEST(report_layout, vat_rate_label_is_the_receipts) {
    EXPECT_EQ(vat_rate_net_label(0.25), "25% netto");
    EXPECT_EQ(vat_rate_net_label(0.06), "6% netto");
    EXPECT_EQ(vat_rate_net_label(0), "0% netto");
}

TerminalReport full_terminal_report() {
    TerminalReport report;
    report.print_lines = {"NETS DAGSAVSLUT", "TERMINAL 12345678"};
    report.site = "4711";
    report.session = "0042";
    report.terminal_timestamp = "2026-12-16 17:00";
    report.issuers = {IssuerTotals{"VISA", 3, 30000, 0, 0}, IssuerTotals{"MASTERCARD", 1, 10000, 5000, 0}};
    report.info = "Avslut OK";
    return report;
}

TEST(card_terminal_layout, a_full_report_row_by_row) {
    // the 50:00 cash is inside MASTERCARD's 100:00, so SUMMA is 400:00
    EXPECT_EQ(to_json_text(kortterminal::build_card_terminal_report_layout("Z", full_terminal_report(),
                                                                             kaffebaren_till())),
              layout_golden("card_terminal_z.json"));
}

TEST(card_terminal_layout, only_a_kind_gives_title_and_register) {
    const auto layout = kortterminal::build_card_terminal_report_layout("X", TerminalReport{}, kaffebaren_till());
    EXPECT_EQ(layout.rows, (std::vector<ReceiptRow>{text_row_1col("bold_total", "KORTTERMINAL X-RAPPORT", Align::Center),
                                                    text_row_1col("normal", "Kassa 1", Align::Center)}));
    EXPECT_EQ(layout.receipt_width, "flexible");
    EXPECT_EQ(layout.document_number, 0);
    EXPECT_TRUE(layout.footer.empty());
}

TEST(card_terminal_layout, titles_by_kind) {
    for (const auto& [kind, title] : std::vector<std::pair<std::string, std::string>>{
             {"X", "KORTTERMINAL X-RAPPORT"},
             {"Z", "KORTTERMINAL Z-RAPPORT"},
             {"RECONCILIATION", "KORTTERMINAL AVSTÄMNING"},
             {"x", "x"},
             {"DAGSAVSLUT", "DAGSAVSLUT"}}) {
        const auto layout = kortterminal::build_card_terminal_report_layout(kind, TerminalReport{}, kaffebaren_till());
        EXPECT_EQ(text(layout.rows[0]).columns, std::vector<std::string>{title}) << kind;
    }
}

TEST(card_terminal_layout, a_time_stamp_without_site_prints_all_three_header_rows) {
    TerminalReport report;
    report.terminal_timestamp = "2026-12-16 17:00";
    const auto layout = kortterminal::build_card_terminal_report_layout("Z", report, kaffebaren_till());
    ASSERT_EQ(layout.rows.size(), 5u);
    EXPECT_EQ(text(layout.rows[2]), label_row("Butiksnr", ""));
    EXPECT_EQ(text(layout.rows[3]), label_row("Session", ""));
    EXPECT_EQ(text(layout.rows[4]), label_row("Tidpunkt", "2026-12-16 17:00"));

    report.terminal_timestamp.clear();
    report.site = "4711";
    EXPECT_EQ(kortterminal::build_card_terminal_report_layout("Z", report, kaffebaren_till()).rows.size(), 5u);
    report.site.clear();
    report.session = "0042";  // a session alone is no header
    EXPECT_EQ(kortterminal::build_card_terminal_report_layout("Z", report, kaffebaren_till()).rows.size(), 2u);
}

TEST(card_terminal_layout, issuers_without_print_lines_or_info) {
    TerminalReport report;
    report.issuers = {IssuerTotals{"AMEX", 2, -2500, 0, 0}};
    const auto layout = kortterminal::build_card_terminal_report_layout("RECONCILIATION", report, kaffebaren_till());
    EXPECT_EQ(first_columns(layout), (std::vector<std::string>{"KORTTERMINAL AVSTÄMNING", "Kassa 1",
                                                               "------------------------", "Per kortutgivare:",
                                                               "AMEX (2 st)", "SUMMA"}));
    EXPECT_EQ(text(layout.rows[5]).columns[1], "-25:00");
}

// The bookkeeping voucher of a Z day, as the PDF shows it.
using tovarn::bookkeeping::Voucher;
using verifikation::account_row;
using verifikation::build_voucher_layout;

const tovarn::till_config::TillConfig kVoucherTill{"Kaffe & Bröd AB", "556000-0000", "Kassa 1"};

tovarn::company_info::CompanyInfo company() {
    tovarn::company_info::CompanyInfo info;
    info.organization.legalName = "Kaffe & Bröd AB";
    return info;
}

Voucher booked(std::int64_t cash_minor) {
    auto voucher =
        tovarn::bookkeeping::build_voucher(testing_support::voucher_day(kVoucherTill, cash_minor),
                                           tovarn::chart_of_accounts::ChartOfAccounts::bas_default());
    EXPECT_TRUE(voucher) << voucher.error();
    return voucher ? *voucher : Voucher{};
}

// Title, the three header rows, the rule and the column heads.
std::vector<ReceiptRow> head(const std::string& number, const std::string& date) {
    return {text_row_1col("bold_total", "BOKFÖRINGSORDER", Align::Center),
            text_row_1col("normal", "Kaffe & Bröd AB", Align::Center),
            label_row("Verifikat", number),
            label_row("Datum", date),
            label_row("Kassa", "Kassa 1"),
            rule_row(),
            account_row("normal", "Konto", "Debet", "Kredit")};
}

TEST(voucher_layout, a_balanced_day_row_by_row) {
    const auto layout = build_voucher_layout(booked(10000), company(), kVoucherTill);
    EXPECT_EQ(to_json_text(layout), layout_golden("voucher_balanced.json"));
    EXPECT_EQ(to_json_text(layout).find("DIFFERENS"), std::string::npos);
}

TEST(voucher_layout, a_balanced_voucher_shows_the_difference_it_had) {
    EXPECT_EQ(to_json_text(build_voucher_layout(booked(10001), company(), kVoucherTill)),
              layout_golden("voucher_difference.json"));
}

TEST(voucher_layout, a_voucher_without_lines) {
    const auto layout = build_voucher_layout(Voucher{"Z", 0, "", "", {}, 0}, company(), kVoucherTill);
    auto expected = head("Z0", "");
    expected.push_back(rule_row());
    expected.push_back(account_row("bold_total", "SUMMA", "0:00", "0:00"));
    EXPECT_EQ(layout.rows, expected);
    EXPECT_EQ(layout.receipt_width, "flexible");
    EXPECT_EQ(layout.document_number, 0);
    EXPECT_TRUE(layout.footer.empty());
}

TEST(voucher_layout, blank_amounts_missing_texts_and_a_negative_difference) {
    const Voucher voucher{"A", 7, "20251231", "", {{"1910", 0, 0, ""}, {"3001", 0, 150, "Försäljning"}},
                          -150};
    auto expected = head("A7", "20251231");
    expected.push_back(account_row("normal", "1910", "", ""));
    expected.push_back(account_row("normal", "3001", "", "1:50"));
    expected.push_back(text_row_1col("normal", "  Försäljning", Align::Left));
    expected.push_back(rule_row());
    expected.push_back(account_row("bold_total", "SUMMA", "0:00", "1:50"));
    expected.push_back(text_row_1col("bold_total", "DIFFERENS -1:50", Align::Left));
    EXPECT_EQ(build_voucher_layout(voucher, company(), kVoucherTill).rows, expected);
}

}  // namespace
