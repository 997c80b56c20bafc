#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "src/receipt_layout/verifikation.hpp"
#include "src/receipt_layout_json.hpp"
#include "src/receipt_layout_rows.hpp"
#include "tests/support/day_report.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace tovarn::receipt_layout;
using tovarn::bookkeeping::build_voucher;
using tovarn::bookkeeping::Voucher;
using tovarn::chart_of_accounts::ChartOfAccounts;
using verifikation::build_voucher_layout;

const tovarn::till_config::TillConfig kTill{"Kaffe & Bröd AB", "556000-0000", "Kassa 1"};

tovarn::company_info::CompanyInfo company() {
    tovarn::company_info::CompanyInfo info;
    info.organization.legalName = "Kaffe & Bröd AB";
    return info;
}

std::string golden(const std::string& name) {
    return testing_support::TempDir::read(std::filesystem::path(VEXO_SOURCE_DIR) / "tests/receipt_layout/golden" /
                                          name);
}

Voucher booked(std::int64_t cash_minor) {
    auto voucher = build_voucher(testing_support::voucher_day(kTill, cash_minor), ChartOfAccounts::bas_default());
    EXPECT_TRUE(voucher) << voucher.error();
    return voucher ? *voucher : Voucher{};
}

TextRow accounts(std::string style, std::string account, std::string debit, std::string credit) {
    TextRow row;
    row.style = std::move(style);
    row.columns = {std::move(account), std::move(debit), std::move(credit)};
    row.tabs_percent = {0, 45, 75};
    row.alignments = {Align::Left, Align::Right, Align::Right};
    return row;
}

// Title, the three header rows, the rule and the column heads.
std::vector<ReceiptRow> head(const std::string& number, const std::string& date) {
    return {text_row_1col("bold_total", "BOKFÖRINGSORDER", Align::Center),
            text_row_1col("normal", "Kaffe & Bröd AB", Align::Center),
            label_row("Verifikat", number),
            label_row("Datum", date),
            label_row("Kassa", "Kassa 1"),
            rule_row(),
            accounts("normal", "Konto", "Debet", "Kredit")};
}

TEST(voucher_layout, a_balanced_day_row_by_row) {
    const auto layout = build_voucher_layout(booked(10000), company(), kTill);
    EXPECT_EQ(to_json_text(layout), golden("voucher_balanced.json"));
    EXPECT_EQ(to_json_text(layout).find("DIFFERENS"), std::string::npos);
}

TEST(voucher_layout, a_balanced_voucher_shows_the_difference_it_had) {
    EXPECT_EQ(to_json_text(build_voucher_layout(booked(10001), company(), kTill)),
              golden("voucher_difference.json"));
}

TEST(voucher_layout, a_voucher_without_lines) {
    const auto layout = build_voucher_layout(Voucher{"Z", 0, "", "", {}, 0}, company(), kTill);
    auto expected = head("Z0", "");
    expected.push_back(rule_row());
    expected.push_back(accounts("bold_total", "SUMMA", "0:00", "0:00"));
    EXPECT_EQ(layout.rows, expected);
    EXPECT_EQ(layout.receipt_width, "flexible");
    EXPECT_EQ(layout.document_number, 0);
    EXPECT_TRUE(layout.footer.empty());
}

TEST(voucher_layout, blank_amounts_missing_texts_and_a_negative_difference) {
    const Voucher voucher{"A", 7, "20251231", "", {{"1910", 0, 0, ""}, {"3001", 0, 150, "Försäljning"}}, -150};
    auto expected = head("A7", "20251231");
    expected.push_back(accounts("normal", "1910", "", ""));
    expected.push_back(accounts("normal", "3001", "", "1:50"));
    expected.push_back(text_row_1col("normal", "  Försäljning", Align::Left));
    expected.push_back(rule_row());
    expected.push_back(accounts("bold_total", "SUMMA", "0:00", "1:50"));
    expected.push_back(text_row_1col("bold_total", "DIFFERENS -1:50", Align::Left));
    EXPECT_EQ(build_voucher_layout(voucher, company(), kTill).rows, expected);
}

}  // namespace
