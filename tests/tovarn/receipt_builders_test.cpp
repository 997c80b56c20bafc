#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "src/receipt_layout/kopia.hpp"
#include "src/receipt_layout/kvitto.hpp"
#include "src/receipt_layout_json.hpp"
#include "src/receipt_layout_rows.hpp"
#include "src/receipt_sink.hpp"
#include "tests/support/layout_golden.hpp"
#include "tests/support/sale_lines.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace tovarn::receipt_layout;
using tovarn::company_info::CompanyInfo;
using tovarn::receipt::PaymentMethod;
using tovarn::receipt::Receipt;
using tovarn::receipt::ReceiptLine;
using tovarn::receipt_logo::ReceiptLogoConfig;
using tovarn::till::CashPaymentResult;

using testing_support::layout_golden;
const auto expect_golden = testing_support::expect_layout_golden;

using testing_support::sale_line;

const ReceiptLine kKaffeLine = sale_line("Kaffe", "1001", 2500, 1, 2500, 0.12);
const ReceiptLine kGodis = sale_line("Lösgodis", "2002", 8990, 1, 11238, 0.12, std::nullopt, 1250);
const ReceiptLine kTidningar = sale_line("Tidningar", std::nullopt, 4900, 1, 4900, 0.25);

CompanyInfo kaffebaren() {
    CompanyInfo c;
    c.organization = {"Kaffebaren AB", "556677-8899", "08-123 45 67"};
    c.legalAddress = {"Storgatan 1", "111 22", "Stockholm"};
    c.footer = {"Tack för besöket!", "Välkommen åter"};
    return c;
}

CashPaymentResult cash_payment() {
    CashPaymentResult p;
    p.tendered_minor = 25000;
    p.control_unit_id = "CC-0001";
    p.control_code = "ABC123;DEF456;GHI";
    p.register_serial_number = "K-0042";
    p.sold_at = "2024-05-02 13:58";
    p.amount_minor = 23638;
    p.change_minor = 1362;
    p.receipt_number = 57;
    p.method = PaymentMethod::Cash;
    return p;
}

std::vector<std::string> texts_of(const ReceiptLayout& layout) {
    std::vector<std::string> texts;
    for (const auto& row : layout.rows) {
        if (const auto* t = std::get_if<TextRow>(&row))
            texts.push_back(t->columns.empty() ? "" : t->columns[0]);
    }
    return texts;
}

TEST(receipt_builders, a_cash_receipt_with_logo_weighed_and_open_lines_and_two_vat_rates) {
    Receipt receipt;
    receipt.lines = {kKaffeLine, kGodis, kKaffeLine, kTidningar, kKaffeLine};
    ReceiptLogoConfig logo;
    logo.enabled = true;
    logo.align = Align::Left;
    logo.width_percent = 30;
    expect_golden(kvitto::build_receipt_layout_with_logo(receipt, cash_payment(), kaffebaren(), logo),
                  "receipt_logo_cash.json");
}

TEST(receipt_builders, a_card_receipt_with_a_trading_street_and_no_control_code) {
    Receipt receipt;
    receipt.lines = {sale_line("Sommarboken", "9789100", 19900, 1, 19900, 0.06)};
    CompanyInfo company;
    company.organization = {"Bokhandeln i Byn AB", "559900-1122", ""};
    company.legalAddress = {"Box 12", "123 45", "Byn"};
    company.tradingAddress = {"Torget 3", "", ""};
    CashPaymentResult card;
    card.control_unit_id = "CC-0001";  // known, yet without a code nothing is printed of it
    card.card_receipt_lines = {"KORTKÖP", "VISA ************1234", "GODKÄND"};
    card.sold_at = "2024-05-02 14:01";
    card.amount_minor = 19900;
    card.receipt_number = 58;
    card.method = PaymentMethod::Card;
    expect_golden(kvitto::build_receipt_layout(receipt, card, company), "receipt_card.json");
}

TEST(receipt_builders, the_open_receipt_shows_every_line_with_its_row_id) {
    Receipt receipt;
    receipt.lines = {sale_line("Kaffe", "1001", 2500, 2, 5000, 0.12, 3),
                     sale_line("Lösgodis", "2002", 8990, 1, 11238, 0.12, 5, 1250),
                     sale_line("Tidningar", std::nullopt, 4900, 1, 4900, 0.25, 7)};
    expect_golden(kvitto::build_receipt_layout_in_progress(receipt), "receipt_in_progress.json");
    EXPECT_EQ(kvitto::build_receipt_layout_in_progress(Receipt{}), (ReceiptLayout{"flexible", {}, 0, {}}));
}

TEST(receipt_builders, address_telephone_and_control_code_rows_appear_only_when_there_is_something_to_print) {
    Receipt receipt;
    receipt.lines = {kKaffeLine};
    CompanyInfo company = kaffebaren();
    company.legalAddress = {"", "", ""};
    company.organization.telephone = "";
    CashPaymentResult payment = cash_payment();
    payment.tendered_minor.reset();
    payment.control_unit_id = "";
    payment.register_serial_number = "";
    payment.control_code = "ABC123";
    const auto layout = kvitto::build_receipt_layout(receipt, payment, company);
    EXPECT_EQ(texts_of(layout),
              (std::vector<std::string>{"KVITTO", "Kvitto nr 57", "2024-05-02 13:58", "Kaffebaren AB",
                                        "Org.nr", "Kaffe",
                                        "  1001", "SUBTOTAL", "12% netto", "moms", "brutto",
                                        "BETALT (KONTANT)", "Kontrollkod:", "ABC123"}));
    EXPECT_EQ(layout, kvitto::build_receipt_layout_with_logo(receipt, payment, company, ReceiptLogoConfig{}));

    company.legalAddress = {"", "", "Byn"};
    EXPECT_EQ(texts_of(kvitto::build_receipt_layout(receipt, payment, company))[5], "Byn");
    company.legalAddress = {"", "111 22", ""};
    EXPECT_EQ(texts_of(kvitto::build_receipt_layout(receipt, payment, company))[5], "111 22");
}

// The printed paper: the sale's minute under the receipt number and the
// register's serial number beside "Kassa", as the console print-out renders it.
TEST(receipt_builders, the_sale_minute_and_register_follow_the_receipt_number_on_paper) {
    Receipt receipt;
    receipt.lines = {kKaffeLine};
    const std::string text = tovarn::receipt_sink::render_receipt_layout_as_text(
        kvitto::build_receipt_layout(receipt, cash_payment(), kaffebaren()), 35);
    EXPECT_NE(text.find("           Kvitto nr 57\n"
                        "         2024-05-02 13:58\n"
                        "Kassa                          K-0042\n"
                        "           Kaffebaren AB\n"),
              std::string::npos)
        << text;
}

ReceiptLayout stored_receipt() {
    auto stored = from_json_text(layout_golden("receipt_logo_cash.json"));
    EXPECT_TRUE(stored) << stored.error().message;
    return stored ? *stored : ReceiptLayout{};
}

TEST(receipt_builders, a_copy_has_kopia_for_kvitto_after_the_logo_and_its_own_control_code) {
    expect_golden(kopia::build_receipt_copy_layout(stored_receipt(), "XYZ789;UVW012", "2024-05-02 14:03"),
                  "copy_logo.json");
}

TEST(receipt_builders, a_copy_without_title_starts_with_the_banner_and_keeps_number_and_footer) {
    auto stored = from_json_text(
        R"({"receipt_width":"flexible","rows":[{"type":"text","style":"dbl_size","columns":["Kvitto"],"align":"center"},)"
        R"({"type":"text","style":"normal","columns":["Kaffe","25:00"],"tabs_percent":[0,85],"alignments":["left","right"]}],)"
        R"("footer":["Välkommen åter"],"document_number":12})");
    ASSERT_TRUE(stored) << stored.error().message;
    expect_golden(kopia::build_receipt_copy_layout(*stored, "", "2024-05-02 14:03"), "copy_no_title.json");
}

TEST(receipt_builders, only_the_first_kvitto_row_becomes_the_banner) {
    const ReceiptLayout stored{
        "80mm",
        {text_row_2col("normal", 0, 85, Align::Left, Align::Right, "KVITTO", "1:00"),
         text_row_1col("normal", "KVITTO", Align::Left), text_row_1col("dbl_size", "KVITTO", Align::Center)},
        -3,
        {}};
    const auto copy = kopia::build_receipt_copy_layout(stored, "ABC", "2024-01-01 00:00");
    const auto kopia_banner = text_row_1col("dbl_size", "KOPIA", Align::Center);
    ASSERT_EQ(copy.rows.size(), 8u);
    EXPECT_EQ(copy.rows[0], stored.rows[0]);  // two columns: not the title
    EXPECT_EQ(copy.rows[1], ReceiptRow(kopia_banner));
    EXPECT_EQ(copy.rows[2], stored.rows[2]);
    EXPECT_EQ(copy.rows[5], ReceiptRow(text_row_1col("normal", "Kontrollkod kopia:", Align::Left)));
    EXPECT_EQ(copy.rows[6], ReceiptRow(text_row_1col("normal", "ABC", Align::Left)));
    EXPECT_EQ(copy.rows[7], ReceiptRow(kopia_banner));
    EXPECT_EQ(copy.receipt_width, "80mm");
    EXPECT_EQ(copy.document_number, -3);
}

TEST(receipt_builders, the_goldens_are_json_to_jq) {
    const std::string command = "jq -e . " + (testing_support::layout_golden_dir() / "*.json").string() + " > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
