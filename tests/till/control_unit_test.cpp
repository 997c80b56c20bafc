#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "src/till.hpp"
#include "tests/till/control_unit_fakes.hpp"
#include "tests/till/make_till.hpp"
#include "tests/till/payment_flow.hpp"
#include "tests/till/sale_support.hpp"

namespace {

using namespace tovarn;
using testing_support::after_open_lines;
using testing_support::expect_restart_agrees;
using testing_support::journal_events;
using testing_support::journal_types;
using testing_support::message_of;
using testing_support::next_receipt_number;
using testing_support::OpenReceipt;
using testing_support::press;
using testing_support::ScriptedVerifier;
using testing_support::TillDataDir;
using testing_support::type;
using till::Till;
namespace code = till::code;

using Types = std::vector<std::string>;

TEST(till_control_unit, without_a_control_unit_the_payment_waits_and_no_gives_its_number_back) {
    OpenReceipt s;  // the verifier the till starts with
    const auto first = next_receipt_number(s.till);

    EXPECT_EQ(message_of(press(s.till, code::kCash)),
              "ingen kontrollenhet är inställd (config/cleancash.json)");
    EXPECT_TRUE(s.till.pending_control_unit_decision);
    EXPECT_EQ(s.till.payment_receipt_number, static_cast<std::uint64_t>(first));
    EXPECT_TRUE(s.till.receipt.payments.empty());
    EXPECT_EQ(press(s.till, code::kSwish).error().message,
              "Kontrollenheten väntar på Ja eller Nej - svara först");

    ASSERT_TRUE(press(s.till, code::kNo));
    EXPECT_FALSE(s.till.pending_control_unit_decision);
    EXPECT_FALSE(s.till.payment_receipt_number);
    EXPECT_EQ(s.till.receipt.lines.size(), 2u);
    EXPECT_EQ(next_receipt_number(s.till), first);

    // The next payment takes the same number, and stops at the same question.
    EXPECT_EQ(message_of(press(s.till, code::kCash)),
              "ingen kontrollenhet är inställd (config/cleancash.json)");
    EXPECT_EQ(s.till.payment_receipt_number, static_cast<std::uint64_t>(first));
    const auto events = journal_events(s.data);
    ASSERT_EQ(journal_types(s.data), after_open_lines(Types{"PAYMENT", "CONTROL_UNIT_VERIFICATION", "PAYMENT",
                                                            "CONTROL_UNIT_VERIFICATION"}));
    EXPECT_EQ(events[2]["receipt_number"], events[4]["receipt_number"]);
    EXPECT_EQ(events[3]["success"], false);
    EXPECT_EQ(events[3]["error"], "no CleanCash websocket URL configured");
    expect_restart_agrees(s.data, s.till);
}

TEST(till_control_unit, the_sale_as_the_control_unit_gets_it) {
    struct Case {
        const char* organisation_number;
        const char* register_designation;
        const char* expected_digits;
    };
    const std::vector<Case> cases = {
        {"556677-8899", "Kassa 1", "5566778899"},
        {"SE 556677-8899 01", "kassa B 2", "556677889901"},
        {"saknas", "  Kassa  ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.organisation_number);
        OpenReceipt s;
        s.till.till_config.organisation_number = c.organisation_number;
        s.till.till_config.register_designation = c.register_designation;
        const auto unit = testing_support::install_verifier(s.till);
        const auto number = next_receipt_number(s.till);
        ASSERT_TRUE(press(s.till, code::kCash));

        ASSERT_EQ(unit->requests.size(), 1u);
        const auto& sale = unit->requests.front();
        EXPECT_EQ(sale.date_time, "202603051407");
        EXPECT_EQ(sale.receipt_number, std::to_string(number));
        EXPECT_EQ(sale.register_id, c.register_designation);
        EXPECT_EQ(sale.extra_field, "");
        EXPECT_EQ(sale.organisation_number, c.expected_digits);
        EXPECT_EQ(sale.receipt_type, "normal");
        EXPECT_EQ(sale.total_minor, 7500);
        ASSERT_EQ(sale.vat.size(), 2u);
        EXPECT_EQ(sale.vat[0].rate, 0.12);
        EXPECT_EQ(sale.vat[0].vat_minor, 536);  // 5000 × 0.12 / 1.12
        EXPECT_EQ(sale.vat[1].rate, 0.25);
        EXPECT_EQ(sale.vat[1].vat_minor, 500);
    }
}

TEST(till_control_unit, yes_after_a_failure_registers_the_same_receipt) {
    OpenReceipt s;
    const auto unit = testing_support::install_verifier(s.till, {std::string("timed out")});
    const auto number = next_receipt_number(s.till);
    ASSERT_TRUE(type(s.till, "10000"));
    EXPECT_EQ(message_of(press(s.till, code::kCash)), "timed out");
    EXPECT_EQ(s.till.display_snapshot().mode.value.index(), 1u);  // awaiting confirmation

    const auto yes = press(s.till, code::kYes);
    ASSERT_TRUE(yes && *yes);
    ASSERT_TRUE((*yes)->cash_payment);
    EXPECT_EQ((*yes)->cash_payment->receipt_number, static_cast<std::uint64_t>(number));
    EXPECT_EQ((*yes)->cash_payment->change_minor, 2500);
    EXPECT_EQ((*yes)->cash_payment->control_code, ScriptedVerifier::kCode);
    EXPECT_EQ((*yes)->cash_payment->register_serial_number, "CC1234");
    EXPECT_TRUE((*yes)->awaiting_decision);
    EXPECT_EQ(unit->requests.size(), 2u);
    EXPECT_EQ(unit->requests[0].receipt_number, unit->requests[1].receipt_number);
    EXPECT_EQ(journal_types(s.data), after_open_lines(Types{"PAYMENT", "CONTROL_UNIT_VERIFICATION",
                                                            "CONTROL_UNIT_VERIFICATION", "RECEIPT_LAYOUT"}));
    EXPECT_EQ(s.till.receipts_count, 1u);
    EXPECT_EQ(s.till.payments_by_method, (std::map<std::string, std::int64_t>{{"CASH", 7500}}));
    EXPECT_EQ(next_receipt_number(s.till), number + 1);
    expect_restart_agrees(s.data, s.till);
}

TEST(till_control_unit, a_failed_verification_line_is_settled_before_the_control_unit_question) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> answers;  // to the journal's question
        journal::JournalOutcome outcome;
        Types written;  // after PAYMENT
    };
    const std::vector<Case> cases = {
        {"yes: the failure line is written",
         {code::kYes},
         journal::JournalOutcome::Written,
         {"CONTROL_UNIT_VERIFICATION", "CONTROL_UNIT_VERIFICATION", "RECEIPT_LAYOUT"}},
        {"no, no: the failure line is dropped",
         {code::kNo, code::kNo},
         journal::JournalOutcome::Discarded,
         {"CONTROL_UNIT_VERIFICATION", "RECEIPT_LAYOUT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenReceipt s;
        testing_support::install_verifier(s.till, {std::string("timed out")});
        const auto number = next_receipt_number(s.till);
        *s.data.fail_journal_event_type = "CONTROL_UNIT_VERIFICATION";
        EXPECT_EQ(message_of(press(s.till, code::kCash)), "timed out");
        ASSERT_TRUE(s.till.journal.pending());
        ASSERT_TRUE(s.till.pending_control_unit_decision);
        EXPECT_EQ(s.till.resolve_control_unit_decision(true).error().message,
                  "Svara Ja eller Nej på frågan först");
        const auto snapshot = s.till.display_snapshot();
        EXPECT_EQ(std::get<till::DisplayMode::AwaitingConfirmation>(snapshot.mode.value).question,
                  "Försök igen? (Y/N)");

        // The journal's answer settles only its line: the receipt keeps its
        // number at the control unit, whose Yes then registers it.
        *s.data.fail_journal_event_type = "";
        till::Outcome settled = std::optional<till::TillResult>();
        for (const auto answer : c.answers) settled = press(s.till, answer);
        ASSERT_TRUE(settled && *settled);
        EXPECT_EQ((*settled)->journal_outcome->outcome, c.outcome);
        EXPECT_FALSE((*settled)->cash_payment);
        EXPECT_TRUE(s.till.pending_control_unit_decision);
        EXPECT_EQ(s.till.payment_receipt_number, static_cast<std::uint64_t>(number));
        EXPECT_EQ(next_receipt_number(s.till), number + 1);
        const auto registered = press(s.till, code::kYes);
        ASSERT_TRUE(registered && *registered);
        ASSERT_TRUE((*registered)->cash_payment);
        EXPECT_EQ((*registered)->cash_payment->receipt_number, static_cast<std::uint64_t>(number));
        EXPECT_EQ(next_receipt_number(s.till), number + 1);

        const auto events = journal_events(s.data);
        Types types{"PAYMENT"};
        types.insert(types.end(), c.written.begin(), c.written.end());
        ASSERT_EQ(journal_types(s.data), after_open_lines(types));
        EXPECT_EQ(events[3]["success"], c.outcome != journal::JournalOutcome::Written);
        EXPECT_EQ(events.end()[-2]["success"], true);
        EXPECT_EQ(s.till.receipts_count, 1u);
        expect_restart_agrees(s.data, s.till);
    }
}

TEST(till_control_unit, a_registration_while_the_journal_waits_stores_no_layout) {
    OpenReceipt s;
    testing_support::install_verifier(s.till);
    *s.data.fail_journal_event_type = "CONTROL_UNIT_VERIFICATION";
    const auto paid = press(s.till, code::kCash);
    ASSERT_TRUE(paid && *paid && (*paid)->cash_payment);
    EXPECT_TRUE(s.till.receipt.closed);
    EXPECT_EQ(s.till.receipts_count, 1u);
    EXPECT_TRUE(s.till.pending_receipt_print);
    EXPECT_EQ(s.till.journal.pending()->event_type, journal::JournalEventType::ControlUnitVerification);
    EXPECT_EQ(journal_types(s.data), after_open_lines(Types{"PAYMENT"}));

    // Settled, the verification is written; the layout stays unjournaled.
    *s.data.fail_journal_event_type = "";
    ASSERT_TRUE(press(s.till, code::kYes));
    EXPECT_EQ(journal_types(s.data), after_open_lines(Types{"PAYMENT", "CONTROL_UNIT_VERIFICATION"}));
    expect_restart_agrees(s.data, s.till);
}

// The unit may hold the number ("timed out"): it is journaled as unused,
// not given back.
TEST(till_control_unit, no_on_a_card_payment_voids_the_charge_and_the_number_stays_unused) {
    OpenReceipt s;
    testing_support::install_verifier(s.till, {std::string("timed out")});
    const auto terminal = testing_support::install_card_terminal(s.till);
    const auto number = next_receipt_number(s.till);
    ASSERT_TRUE(press(s.till, code::kCard));
    const auto no = press(s.till, code::kNo);
    ASSERT_TRUE(no);
    EXPECT_EQ(message_of(no), "");
    EXPECT_EQ(terminal->voids, std::vector<std::string>{"REF-1"});
    EXPECT_EQ(next_receipt_number(s.till), number + 1);
    EXPECT_EQ(journal_types(s.data),
              after_open_lines(Types{"CARD_PAYMENT", "CARD_PAYMENT", "PAYMENT", "CONTROL_UNIT_VERIFICATION",
                                     "CARD_PAYMENT", "RECEIPT_NUMBER_UNUSED"}));
    EXPECT_EQ(s.till.receipt.lines.size(), 2u);
    EXPECT_EQ(s.till.receipts_count, 0u);
    expect_restart_agrees(s.data, s.till);
}

TEST(till_control_unit, no_on_a_card_payment_whose_void_fails_books_the_sale_without_a_receipt) {
    OpenReceipt s;
    testing_support::install_verifier(s.till, {std::string("timed out")});
    const auto terminal = testing_support::install_card_terminal(s.till, {}, {"terminal offline"});
    const auto number = next_receipt_number(s.till);
    ASSERT_TRUE(press(s.till, code::kCard));

    EXPECT_EQ(
        message_of(press(s.till, code::kNo)),
        "Card charge taken but could not be voided or verified - logged without receipt: terminal offline");
    EXPECT_EQ(terminal->voids.size(), 1u);
    EXPECT_TRUE(s.till.receipt.lines.empty());
    EXPECT_FALSE(s.till.pending_receipt_print);
    EXPECT_FALSE(s.till.payment_receipt_number);
    EXPECT_EQ(s.till.receipts_count, 1u);
    EXPECT_EQ(s.till.payments_by_method, (std::map<std::string, std::int64_t>{{"CARD", 7500}}));
    EXPECT_EQ(next_receipt_number(s.till), number + 1);
    const auto events = journal_events(s.data);
    EXPECT_EQ(events.back()["error"],
              "card charge could not be voided after control unit rejection: terminal offline");
    expect_restart_agrees(s.data, s.till);
}

}  // namespace

// The cash sale of the sale goldens (three coffees, 7500 due, 10000 tendered),
// registered, and then handed out on paper or closed by the next key.
TEST(till_control_unit, a_cash_sale_registered_and_handed_out) {
    struct Case {
        const char* golden;
        std::uint32_t key;
        const char* error;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"cash_tendered_paper.ndjson", code::kReceipt, "", "PAPER"},
        {"cash_tendered_electronic.ndjson", code::kCash, "Inget att betala - registrera minst en rad först",
         "ELECTRONIC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        testing_support::Shop shop;
        testing_support::install_verifier(shop.till);
        testing_support::install_receipt_printer(shop.till);
        ASSERT_TRUE(type(shop.till, "3"));
        ASSERT_TRUE(press(shop.till, testing_support::sale_keys::kMultiply));
        ASSERT_TRUE(press(shop.till, testing_support::sale_keys::kCoffee));
        ASSERT_TRUE(type(shop.till, "10000"));
        const auto paid = press(shop.till, code::kCash);
        ASSERT_TRUE(paid && *paid && (*paid)->cash_payment);
        EXPECT_EQ((*paid)->cash_payment->change_minor, 2500);
        const auto customer = shop.till.customer_display_snapshot();
        ASSERT_EQ(customer.row1.size(), 1u);
        ASSERT_EQ(customer.row2.size(), 1u);
        EXPECT_EQ(customer.row1[0].text, "Växel");
        EXPECT_EQ(customer.row2[0].text, "25:00");

        // The next customer's digits leave the waiting receipt alone.
        const std::string before = testing_support::period_file(shop.data);
        shop.till.clear();
        ASSERT_TRUE(type(shop.till, "12"));
        EXPECT_TRUE(shop.till.pending_receipt_print);
        EXPECT_EQ(testing_support::period_file(shop.data), before);
        shop.till.clear();

        EXPECT_EQ(testing_support::error_of(press(shop.till, c.key)), c.error);
        EXPECT_FALSE(shop.till.pending_receipt_print);
        EXPECT_TRUE(shop.till.receipt.lines.empty());
        const auto events = journal_events(shop.data);
        EXPECT_EQ(events.back()["status"], c.status);
        const std::string file = testing_support::period_file(shop.data);
        // The sale's own golden is where this one starts.
        EXPECT_EQ(file.substr(0, testing_support::test_file("golden/sale/cash_tendered.ndjson").size()),
                  testing_support::test_file("golden/sale/cash_tendered.ndjson"));
        testing_support::expect_sale_golden(file, c.golden);
        expect_restart_agrees(shop.data, shop.till);
    }
}
