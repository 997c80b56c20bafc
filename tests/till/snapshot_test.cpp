#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "src/bin/morvane/json.hpp"
#include "src/till.hpp"
#include "tests/till/make_till.hpp"
#include "tests/till/sale_support.hpp"

namespace {

using namespace tovarn;
using receipt_layout::Align;
using testing_support::TillDataDir;
using till::CustomerDisplayState;
using till::DisplayColumn;
using till::Till;

// The state message the browser gets, as text.
std::string state_text(const Till& till) {
    return morvane::json::snapshot_to_json(till, std::nullopt).dump(2) + "\n";
}

// VEXO_WRITE_GOLDEN=1 writes the golden file instead, to be read over before it is committed.
void expect_golden(const Till& till, const char* name) {
    const std::string relative = std::string("golden/snapshot/") + name;
    if (std::getenv("VEXO_WRITE_GOLDEN") != nullptr) {
        std::ofstream(std::filesystem::path(VEXO_SOURCE_DIR) / "tests" / "till" / relative)
            << state_text(till);
    }
    EXPECT_EQ(state_text(till), testing_support::test_file(relative)) << "golden " << name;
}

std::string prompt_of(const Till& till) {
    const auto& mode = till.display_snapshot().mode.value;
    if (const auto* q = std::get_if<till::DisplayMode::AwaitingConfirmation>(&mode)) return q->question;
    return "";
}

using Columns = std::vector<DisplayColumn>;

TEST(till_snapshot, a_fresh_till) {
    TillDataDir data;
    const Till till = testing_support::make_till(data);
    const auto s = till.display_snapshot();
    EXPECT_TRUE(std::holds_alternative<till::DisplayMode::Price>(s.mode.value));
    EXPECT_EQ(s.buffer, "0");
    EXPECT_TRUE(s.cart_lines.empty());
    EXPECT_EQ(s.subtotal_minor, 0);
    EXPECT_EQ(s.vat_minor, 0);
    const auto customer = till.customer_display_snapshot();
    EXPECT_TRUE(customer.row1.empty() && customer.row2.empty());
    expect_golden(till, "fresh.json");
}

TEST(till_snapshot, a_restored_open_receipt) {
    TillDataDir data;
    data.write_journal_fixture("two_open_lines.ndjson");
    Till till = testing_support::make_till(data);
    till.buffer = "12";
    till.pending_quantity = 3;
    till.selected_line_event_id = 5;
    till.active_tab_index = 2;
    const auto s = till.display_snapshot();
    EXPECT_EQ(s.subtotal_minor, 38750);
    EXPECT_EQ(s.vat_minor, 7000 + 402);
    expect_golden(till, "open_receipt.json");
}

TEST(till_snapshot, the_first_open_question_is_asked) {
    TillDataDir data;
    Till till = testing_support::make_till(data);
    till.unknown_barcode = "123";
    till.credit_awaiting_checksum_minor = 12500;
    EXPECT_EQ(prompt_of(till), "");
    EXPECT_TRUE(
        std::holds_alternative<till::DisplayMode::RegisteringProduct>(till.display_snapshot().mode.value));

    till.pending_receipt_print = till::PendingReceiptPrint{};
    *data.fail_journal_writes = true;
    journal::JournalEvent event;
    event.event_type = journal::JournalEventType::ReceiptDistribution;
    ASSERT_TRUE(till.journal.record(event));
    EXPECT_EQ(prompt_of(till), "Försök igen? (Y/N)");
    // The journal's question is answered ahead of the control unit's, so it is asked first.
    till.pending_control_unit_decision = till::PendingControlUnitDecision{};
    EXPECT_EQ(prompt_of(till), "Försök igen? (Y/N)");
    *data.fail_journal_writes = false;
    ASSERT_TRUE(till.journal.retry(true));
    EXPECT_EQ(prompt_of(till), "Kontrollenheten svarar inte - försök igen? (Ja/Nej)");
    till.pending_z_report_print = till::PendingZReportPrint{};
    EXPECT_EQ(prompt_of(till), "Z-rapport: försök skriva ut igen? (Y/N)");
}

TEST(till_snapshot, a_failed_printout_is_asked_about_before_the_scanned_barcode) {
    TillDataDir data;
    Till till = testing_support::make_till(data);
    till.print_sink.set_layout_printer([](const receipt_layout::ReceiptLayout&) { return false; });
    ASSERT_EQ(till.print_sink.attempt(receipt_layout::ReceiptLayout{}, true)->result,
              printer_http_sink::ImagePrintResult::RetryNeeded);
    ASSERT_TRUE(till.device_event("scanner", "7310865004703"));
    EXPECT_EQ(prompt_of(till), "Skriv kvitto? (Y/N)");

    ASSERT_TRUE(till.print_sink.retry(false));
    EXPECT_EQ(prompt_of(till), "Skriv kvitto? (Y/N)") << "the buffer question is the same printout's";
    ASSERT_TRUE(till.print_sink.buffer_decision(false));
    const auto mode = till.display_snapshot().mode.value;
    ASSERT_TRUE(std::holds_alternative<till::DisplayMode::RegisteringProduct>(mode));
    EXPECT_EQ(std::get<till::DisplayMode::RegisteringProduct>(mode).barcode, "7310865004703");
}

TEST(till_snapshot, a_credit_note_waiting_for_its_checksum) {
    TillDataDir data;
    Till till = testing_support::make_till(data);
    till.credit_awaiting_checksum_minor = 12500;
    const auto json = morvane::json::snapshot_to_json(till, std::nullopt);
    EXPECT_EQ(json["payload"]["mode"], "awaiting_credit_checksum");
    EXPECT_EQ(json["payload"]["prompt"], "Tillgodo 125,00 - ange checksumman, tryck TILLGODO");
    EXPECT_EQ(json["payload"]["barcode"], nullptr);
}

TEST(till_snapshot, the_journal_key_waiting_for_the_last_z_number) {
    TillDataDir data;
    Till till = testing_support::make_till(data);
    ASSERT_EQ(testing_support::error_of(testing_support::type(till, "3")), "");
    ASSERT_EQ(testing_support::error_of(testing_support::press(till, till::code::kJournalPrint)), "");
    const auto json = morvane::json::snapshot_to_json(till, std::nullopt);
    EXPECT_EQ(json["payload"]["mode"], "awaiting_last_z");
    EXPECT_EQ(json["payload"]["prompt"],
              "Journalutskrift från Z 3 - slå sista Z-numret och tryck Journal, eller C för att avbryta");
    till.clear();
    EXPECT_EQ(morvane::json::snapshot_to_json(till, std::nullopt)["payload"]["mode"], "price");
}

// What a command did and what is still typed travel apart from the error,
// so that the page shows neither as one.
TEST(till_snapshot, information_and_a_kept_entry_are_no_error) {
    TillDataDir data;
    Till till = testing_support::make_till(data);
    auto payload = morvane::json::snapshot_to_json(till, std::nullopt, "SKVFS-export skapad: x.xml")["payload"];
    EXPECT_EQ(payload["last_info"], "SKVFS-export skapad: x.xml");
    EXPECT_EQ(payload["last_error"], nullptr);
    EXPECT_EQ(payload["entry_notice"], nullptr);

    ASSERT_EQ(testing_support::error_of(testing_support::type(till, "4711")), "");
    const std::string refused = testing_support::error_of(testing_support::press(till, till::code::kSubtotal));
    ASSERT_NE(refused, "");
    payload = morvane::json::snapshot_to_json(till, refused)["payload"];
    EXPECT_EQ(payload["last_error"], refused);
    EXPECT_EQ(payload["last_info"], nullptr);
    EXPECT_EQ(payload["buffer"], "4711");
    EXPECT_EQ(payload["entry_notice"], "Inslaget 4711 står kvar - tryck C för att rensa");
}

TEST(till_snapshot, a_scanned_barcode_that_is_not_text) {
    TillDataDir data;
    Till till = testing_support::make_till(data);
    ASSERT_TRUE(till.device_event("scanner", "\xff"));
    expect_golden(till, "unknown_barcode.json");
}

TEST(till_snapshot, a_paid_receipt_waiting_for_its_hand_out_is_shown_paid) {
    TillDataDir data;
    data.write_journal_fixture("two_open_lines.ndjson");
    Till till = testing_support::make_till(data);
    till::CashPaymentResult paid;
    paid.amount_minor = 38750;
    paid.tendered_minor = 40000;
    paid.change_minor = 1250;
    paid.receipt_number = 2;
    paid.control_unit_id = "CU1";
    paid.control_code = "ABC;DEF";
    paid.sold_at = "2026-03-05 14:07";
    till.pending_receipt_print = till::PendingReceiptPrint{till.receipt, paid};
    till.customer_display.value = CustomerDisplayState::Change{1250};
    expect_golden(till, "paid_receipt.json");
}

TEST(till_snapshot, the_customer_display) {
    TillDataDir data;
    Till till = testing_support::make_till(data);
    struct Case {
        CustomerDisplayState state;
        Columns row1;
        Columns row2;
    };
    const Case cases[] = {
        {{CustomerDisplayState::ToPay{4990}},
         {{"Att betala", 0.0, Align::Left}},
         {{"49:90", 0.0, Align::Right}}},
        {{CustomerDisplayState::Change{1250}}, {{"Växel", 0.0, Align::Left}}, {{"12:50", 0.0, Align::Right}}},
        {{CustomerDisplayState::Change{-150}}, {{"Växel", 0.0, Align::Left}}, {{"-1:50", 0.0, Align::Right}}},
        {{CustomerDisplayState::ToPay{std::numeric_limits<std::int64_t>::min()}},
         {{"Att betala", 0.0, Align::Left}},
         {{"-92233720368547758:08", 0.0, Align::Right}}},
        {{CustomerDisplayState::Line{"Kaffe", 7500, 3}},
         {{"Kaffe", 0.0, Align::Left}},
         {{"3", 0.0, Align::Left}, {"75:00", 50.0, Align::Right}}},
        {{CustomerDisplayState::Empty{}}, {}, {}},
    };
    for (const Case& c : cases) {
        till.customer_display = c.state;
        const auto s = till.customer_display_snapshot();
        EXPECT_EQ(s.row1, c.row1);
        EXPECT_EQ(s.row2, c.row2);
    }
}

TEST(till_snapshot, text_rows_become_columns) {
    receipt_layout::TextRow centred;
    centred.columns = {"Kassa 1"};
    centred.align = Align::Center;
    EXPECT_EQ(till::text_row_to_columns(centred), (Columns{{"Kassa 1", 50.0, Align::Center}}));

    receipt_layout::TextRow right;
    right.columns = {"12:50", "ignored"};
    right.align = Align::Right;
    EXPECT_EQ(till::text_row_to_columns(right), (Columns{{"12:50", 0.0, Align::Right}}));

    receipt_layout::TextRow empty;
    EXPECT_EQ(till::text_row_to_columns(empty), (Columns{{"", 0.0, Align::Left}}));

    receipt_layout::TextRow stops;
    stops.columns = {"Kaffe", "3", "75:00"};
    stops.tabs_percent = {0.0, 60.0};
    stops.alignments = {Align::Left, Align::Center};
    stops.align = Align::Right;
    EXPECT_EQ(
        till::text_row_to_columns(stops),
        (Columns{{"Kaffe", 0.0, Align::Left}, {"3", 60.0, Align::Center}, {"75:00", 0.0, Align::Left}}));
}

TEST(till_snapshot, images_and_codes_show_as_placeholders) {
    const auto image = till::row_to_display_line(receipt_layout::ImageRow{"logo", Align::Center, 40.0});
    EXPECT_EQ(image.columns, (Columns{{"[BILD: logo]", 0.0, Align::Center}}));
    EXPECT_FALSE(image.row_id);
    EXPECT_EQ(image.style, "normal");
    const auto qr =
        till::row_to_display_line(receipt_layout::QrRow{"{\"t\":\"credit\"}", Align::Right, 50.0});
    EXPECT_EQ(qr.columns, (Columns{{"[QR]", 0.0, Align::Right}}));
    EXPECT_EQ(qr.style, "normal");

    receipt_layout::TextRow line;
    line.style = "bold";
    line.columns = {"Kaffe"};
    line.row_id = 7;
    const auto text = till::row_to_display_line(line);
    EXPECT_EQ(text.row_id, 7u);
    EXPECT_EQ(text.style, "bold");
}

}  // namespace
