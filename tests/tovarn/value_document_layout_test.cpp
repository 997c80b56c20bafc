#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "src/receipt_layout/vardehandling.hpp"
#include "src/receipt_layout/vaxelkassa.hpp"
#include "src/receipt_layout_rows.hpp"
#include "tests/support/layout_golden.hpp"

namespace {

using namespace tovarn::receipt_layout;
using testing_support::expect_layout_golden;
using tovarn::company_info::CompanyInfo;
using tovarn::till_config::TillConfig;
using tovarn::value_document::ValueDocument;
using tovarn::value_document::ValueDocumentType;

CompanyInfo kaffebaren() {
    CompanyInfo c;
    c.organization = {"Kaffebaren AB", "556677-8899", "08-123 45 67"};
    return c;
}

TillConfig till() {
    return TillConfig{"Kaffebaren AB", "556677-8899", "K-0042"};
}

ValueDocument gift_card() {
    ValueDocument d;
    d.doc_type = ValueDocumentType::GiftCard;
    d.number = 3;
    d.amount_minor = 50000;
    d.issued_at = "2025-06-01T10:15:00";
    d.issued_on_receipt = 57;
    d.valid_until = "2025-12-31T23:59:59";
    return d;
}

ValueDocument credit_note() {
    ValueDocument d;
    d.doc_type = ValueDocumentType::Credit;
    d.number = 13;
    d.amount_minor = 5000;
    d.issued_at = "2026-03-05T14:07:09";
    d.replaces_number = 12;
    return d;
}

// The label rows of a printout: label to value.
std::vector<std::pair<std::string, std::string>> labels(const ReceiptLayout& layout) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& row : layout.rows) {
        const auto* text = std::get_if<TextRow>(&row);
        if (text != nullptr && text->columns.size() == 2) found.emplace_back(text->columns[0], text->columns[1]);
    }
    return found;
}

TEST(value_document_layout, a_gift_card_on_a_receipt_with_a_validity) {
    expect_layout_golden(vardehandling::build_value_document_layout(
                             gift_card(), R"({"t":"gift_card","n":3,"a":50000,"d":"20250601","h":"0123456789abcdef"})",
                             "3 0042", kaffebaren(), till()),
                         "value_document_gift_card.json");
}

TEST(value_document_layout, a_remainder_credit_note_names_the_note_it_replaces) {
    expect_layout_golden(vardehandling::build_value_document_layout(
                             credit_note(), R"({"t":"credit","n":13,"a":5000,"d":"20260305","h":"fedcba9876543210"})",
                             "13 7781", kaffebaren(), till()),
                         "value_document_credit_replacing.json");
}

// The dates are the first ten characters, not bytes: a hand-written time
// with letters beyond ASCII is cut between characters, a short one kept whole.
TEST(value_document_layout, dates_are_the_first_ten_characters) {
    struct Case {
        std::string written;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {"2025-12-31T23:59:59", "2025-12-31"},
        {"2026", "2026"},
        {"", ""},
        {"åäöåäöåäöÅÄÖ", "åäöåäöåäöÅ"},
        {"31 december 2025", "31 decembe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        ValueDocument d = gift_card();
        d.issued_at = c.written;
        d.valid_until = c.written;
        const auto rows = labels(vardehandling::build_value_document_layout(d, "qr", "3 0042", kaffebaren(), till()));
        EXPECT_EQ(rows.at(2), std::pair(std::string("Utfärdat"), c.printed));
        EXPECT_EQ(rows.at(4), std::pair(std::string("Gäller till"), c.printed));
    }
}

TEST(value_document_layout, optional_rows_appear_only_with_their_value) {
    ValueDocument bare = credit_note();
    bare.doc_type = ValueDocumentType::Bonus;
    bare.replaces_number.reset();
    const auto layout = vardehandling::build_value_document_layout(bare, "qr", "13 7781", kaffebaren(), till());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Org.nr", "556677-8899"}, {"Nummer", "13"}, {"Utfärdat", "2026-03-05"}, {"Kassa", "K-0042"}};
    EXPECT_EQ(labels(layout), expected);
    EXPECT_EQ(std::get<TextRow>(layout.rows.front()).columns, std::vector<std::string>{"BONUSCHECK"});
    // The code is centred at 60 per cent whatever the logo settings say.
    EXPECT_EQ(std::get<QrRow>(layout.rows.at(10)), (QrRow{"qr", Align::Center, 60}));
}

TEST(change_fund_layout, a_first_registration_has_neither_carry_over_nor_replacement) {
    expect_layout_golden(vaxelkassa::build_change_fund_layout(50000, std::nullopt, std::nullopt, "2026-03-05 14:07", till()),
                         "change_fund_first.json");
}

TEST(change_fund_layout, a_carried_over_fund_replacing_an_earlier_one) {
    expect_layout_golden(vaxelkassa::build_change_fund_layout(0, 20000, 41, "2026-03-05 14:07", till()),
                         "change_fund_carried_replacing.json");
}

TEST(change_fund_layout, the_signature_line_is_thirty_characters) {
    const auto layout = vaxelkassa::build_change_fund_layout(100, 0, std::nullopt, "t", till());
    EXPECT_EQ(std::get<TextRow>(layout.rows.back()).columns.at(0).size(), 30u);
    // A replaced fund of 0 is still a replacement.
    EXPECT_EQ(std::get<TextRow>(layout.rows.at(5)).columns, (std::vector<std::string>{"Ersätter", "0:00"}));
}

}  // namespace
