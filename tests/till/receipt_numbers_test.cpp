// Receipt numbers against a stop and a control unit that took a receipt
// without answering, and card charges against a stop: every number the
// counter handed out is named by a journal line, no number reaches the unit
// twice with different receipts, and a charge cut short is asked about.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <cstdint>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "src/cleancash_client.hpp"
#include "src/till.hpp"
#include "tests/support/control_unit_fake.hpp"
#include "tests/till/control_unit_fakes.hpp"
#include "tests/till/make_till.hpp"
#include "tests/till/payment_flow.hpp"
#include "tests/till/sale_support.hpp"

namespace {

using namespace tovarn;
using testing_support::journal_events;
using testing_support::message_of;
using testing_support::next_receipt_number;
using testing_support::OpenReceipt;
using testing_support::press;
using testing_support::TillDataDir;
namespace code = till::code;

// The receipt numbers the journal's lines name, of every kind.
std::set<std::int64_t> named_numbers(TillDataDir& data) {
    std::set<std::int64_t> named;
    for (const auto& event : journal_events(data)) {
        if (event.contains("receipt_number") && event["receipt_number"].is_number_integer())
            named.insert(event["receipt_number"].get<std::int64_t>());
    }
    return named;
}

void expect_every_number_named(TillDataDir& data, till::Till& till) {
    const auto named = named_numbers(data);
    for (std::int64_t number = 1; number < next_receipt_number(till); ++number)
        EXPECT_TRUE(named.contains(number)) << "receipt number " << number << " has no journal line";
}

std::string shown_question(const till::Till& till) {
    const auto snapshot = till.display_snapshot();
    const auto* asked = std::get_if<till::DisplayMode::AwaitingConfirmation>(&snapshot.mode.value);
    return asked ? asked->question : "";
}

// The till dies while its PAYMENT line is being written (the write fails and
// the process is gone before anyone answers): the number it read is not lost.
TEST(till_receipt_numbers, a_stop_before_the_payment_line_loses_no_number) {
    OpenReceipt s;
    testing_support::install_verifier(s.till);
    *s.data.fail_journal_event_type = "PAYMENT";
    ASSERT_TRUE(press(s.till, code::kCash));
    ASSERT_TRUE(s.till.journal.pending());
    *s.data.fail_journal_event_type = "";

    till::Till restarted = testing_support::make_till(s.data);
    testing_support::install_verifier(restarted);
    expect_every_number_named(s.data, restarted);
    const auto paid = press(restarted, code::kCash);
    ASSERT_TRUE(paid && *paid && (*paid)->cash_payment);
    EXPECT_EQ((*paid)->cash_payment->receipt_number, 1u);
    expect_every_number_named(s.data, restarted);
}

// The unit acknowledges the receipt's header and then says nothing. The
// operator gives up (No), removes a line and pays again: the second receipt
// goes under a number of its own, and the first is journaled as unused and
// shown on the X report.
TEST(till_receipt_numbers, a_receipt_the_unit_may_hold_keeps_its_number_to_itself) {
    OpenReceipt s;
    testing_support::ControlUnitScript silent;
    silent.rules["SQ"] = testing_support::ControlUnitRule::no_answer();
    testing_support::ControlUnitFake mute(silent);
    const cleancash_client::Timeouts quick{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000),
                                           std::chrono::milliseconds(300)};
    s.till.control_unit_verifier = cleancash_client::default_verifier(mute.url(), quick);
    const auto first = next_receipt_number(s.till);
    EXPECT_NE(message_of(press(s.till, code::kCash)), "");
    ASSERT_TRUE(s.till.pending_control_unit_decision);
    ASSERT_TRUE(press(s.till, code::kNo));
    EXPECT_EQ(next_receipt_number(s.till), first + 1);

    ASSERT_TRUE(s.till.remove_line(*s.till.receipt.lines.back().event_id));
    testing_support::ControlUnitFake unit;
    s.till.control_unit_verifier = cleancash_client::default_verifier(unit.url(), quick);
    const auto paid = press(s.till, code::kSwish);
    ASSERT_TRUE(paid && *paid && (*paid)->cash_payment);
    EXPECT_EQ((*paid)->cash_payment->receipt_number, static_cast<std::uint64_t>(first + 1));

    // Each number the units were sent a receipt header under, with one total.
    std::map<std::string, std::set<std::string>> totals_by_number;
    for (const auto* fake : {&mute, &unit}) {
        for (const auto& frame : fake->requests()) {
            if (frame.command == "RH") totals_by_number[frame.fields.at(1)].insert(frame.fields.at(6));
        }
    }
    ASSERT_EQ(totals_by_number.size(), 2u);
    for (const auto& [number, totals] : totals_by_number) EXPECT_EQ(totals.size(), 1u) << "receipt " << number;

    const auto events = journal_events(s.data);
    std::vector<nlohmann::json> unused;
    for (const auto& event : events) {
        if (event["event_type"] == "RECEIPT_NUMBER_UNUSED") unused.push_back(event);
    }
    ASSERT_EQ(unused.size(), 1u);
    EXPECT_EQ(unused[0]["receipt_number"], first);
    expect_every_number_named(s.data, s.till);

    (void)press(s.till, code::kReceipt);
    const auto x = press(s.till, code::kXReport);
    ASSERT_TRUE(x && *x && (*x)->printed_layout);
    EXPECT_NE((*x)->printed_layout->text.find("Oanvända kvittonummer: " + std::to_string(first)), std::string::npos)
        << (*x)->printed_layout->text;
    for (const auto& event : journal_events(s.data)) {
        if (event["event_type"] == "X_REPORT") {
            EXPECT_EQ(event["unused_receipt_numbers"], nlohmann::json::array({first}));
        }
    }

    // The restarted till shows the same.
    till::Till restarted = testing_support::make_till(s.data);
    EXPECT_EQ(restarted.unused_receipt_numbers, std::vector<std::uint64_t>{static_cast<std::uint64_t>(first)});
}

// The till dies while the control unit signs: the PAYMENT line stands, the
// unit's answer never comes.
struct StopWhileTheUnitSigns {};

// The words on the operator display outside the receipt's own rows.
std::string shown_warnings(const till::Till& till) {
    std::string shown;
    for (const auto& line : till.display_snapshot().display_lines) {
        if (line.style != "warning") continue;
        for (const auto& column : line.columns) shown += column.text + " ";
    }
    return shown;
}

// A payment journaled before a stop, the unit's answer never journaled: the
// next start sends the same receipt again (its number, total and minute).
// Answered, it stands paid and waits for its hand-out, its lines not open
// again; refused, its number is unused, its lines stay open and the display
// says so; out of reach, the operator is asked, and only No gives it up.
TEST(till_receipt_numbers, a_payment_cut_short_by_a_stop_is_sent_again_at_the_next_start) {
    using Answer = testing_support::ScriptedVerifier::Answer;
    struct Case {
        const char* name;
        std::deque<Answer> answers;
        bool paid;
        bool asked;
    };
    const std::vector<Case> cases = {
        {"the unit answers", {}, true, false},
        {"the unit refuses it", {Answer(std::string("RH NAK: 5"))}, false, false},
        {"the unit out of reach", {Answer(std::string("connect ws://127.0.0.1:9/ws: Connection refused"))}, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenReceipt s;
        cleancash_client::SaleRequest first;
        s.till.control_unit_verifier = [&](const cleancash_client::SaleRequest& sale)
            -> base::Result<cleancash_client::ControlUnitVerification, std::string> {
            first = sale;
            throw StopWhileTheUnitSigns{};
        };
        const auto number = next_receipt_number(s.till);
        EXPECT_THROW((void)press(s.till, code::kCash), StopWhileTheUnitSigns);

        till::Till restarted = testing_support::make_till(s.data);
        const auto unit = testing_support::install_verifier(restarted, c.answers);
        restarted.settle_interrupted_payments();
        ASSERT_EQ(unit->requests.size(), 1u);
        EXPECT_EQ(unit->requests[0].receipt_number, first.receipt_number);
        EXPECT_EQ(unit->requests[0].total_minor, first.total_minor);
        EXPECT_EQ(unit->requests[0].date_time, first.date_time);
        const bool unused = std::find(restarted.unused_receipt_numbers.begin(), restarted.unused_receipt_numbers.end(),
                                      static_cast<std::uint64_t>(number)) != restarted.unused_receipt_numbers.end();
        EXPECT_EQ(unused, !c.paid && !c.asked);
        const std::string cut_short = "Kvitto " + std::to_string(number) + " avbröts av ett stopp";
        EXPECT_EQ(shown_warnings(restarted).find(cut_short) != std::string::npos, !c.paid && !c.asked)
            << shown_warnings(restarted);
        EXPECT_EQ(shown_question(restarted), c.asked ? "Kontrollenheten svarar inte - försök igen? (Ja/Nej)" : "");
        if (c.paid) {
            ASSERT_TRUE(restarted.pending_receipt_print);
            EXPECT_EQ(restarted.pending_receipt_print->payment.receipt_number, static_cast<std::uint64_t>(number));
            EXPECT_EQ(restarted.receipts_count, 1u);
            ASSERT_TRUE(press(restarted, code::kReceipt));
            EXPECT_TRUE(restarted.receipt.lines.empty()) << "the signed receipt's lines are open again";
        } else {
            EXPECT_EQ(restarted.receipt.lines.size(), 2u);
            EXPECT_TRUE(restarted.receipt.payments.empty());
            EXPECT_EQ(restarted.receipts_count, 0u);
        }
        if (c.asked) {
            // No: the number the unit may hold is never another receipt's.
            EXPECT_NE(message_of(press(restarted, code::kCash)), "");
            ASSERT_TRUE(press(restarted, code::kNo));
            EXPECT_EQ(restarted.unused_receipt_numbers, std::vector<std::uint64_t>{static_cast<std::uint64_t>(number)});
            EXPECT_EQ(restarted.receipt.lines.size(), 2u);
        }
        expect_every_number_named(s.data, restarted);
        if (c.paid) continue;
        // The lines paid again go under a number of their own.
        const auto next = press(restarted, code::kCash);
        ASSERT_TRUE(next && *next && (*next)->cash_payment) << message_of(next);
        EXPECT_EQ((*next)->cash_payment->receipt_number, static_cast<std::uint64_t>(number + 1));
    }
}

// Without a control unit nothing left the till: No gives the number back.
TEST(till_receipt_numbers, a_receipt_that_reached_no_unit_gives_its_number_back) {
    OpenReceipt s;
    const auto first = next_receipt_number(s.till);
    EXPECT_EQ(message_of(press(s.till, code::kCash)),
              "ingen kontrollenhet är inställd (config/cleancash.json)");
    ASSERT_TRUE(press(s.till, code::kNo));
    EXPECT_EQ(next_receipt_number(s.till), first);
    EXPECT_TRUE(s.till.unused_receipt_numbers.empty());
}

// A card terminal on which the till dies while the customer pays.
struct DyingTerminal final : card_payment::CardPaymentProcessor {
    struct Died {};
    TillDataDir* data = nullptr;
    bool start_was_journaled = false;
    std::optional<std::string> last;

    base::Result<card_payment::CardAuthorization, std::string> charge(std::int64_t amount_minor) override {
        for (const auto& event : journal_events(*data)) {
            if (event["event_type"] == "CARD_PAYMENT" && event["step"] == "STARTED" &&
                event["amount_minor"] == amount_minor)
                start_was_journaled = true;
        }
        throw Died{};
    }
    base::Result<void, std::string> void_(const std::string&) override { return {}; }
    std::string terminal_name() const override { return "Nets"; }
    base::Result<std::string, std::string> last_purchase() override {
        if (last) return *last;
        return base::fail(std::string(kNoLastPurchase));
    }
};

TEST(till_card_charges, a_charge_cut_short_by_a_stop_is_asked_about_at_the_next_start) {
    OpenReceipt s;
    auto terminal = std::make_unique<DyingTerminal>();
    terminal->data = &s.data;
    DyingTerminal& dying = *terminal;
    s.till.card_processor = std::move(terminal);
    const auto number = next_receipt_number(s.till);
    EXPECT_THROW((void)press(s.till, code::kCard), DyingTerminal::Died);
    EXPECT_TRUE(dying.start_was_journaled);

    till::Till restarted = testing_support::make_till(s.data);
    restarted.settle_interrupted_payments();
    EXPECT_EQ(shown_question(restarted),
              "Kortbetalning 75,00 kl 14:07 avbröts - kontrollera terminalen: drogs beloppet? (Ja/Nej)");
    EXPECT_EQ(message_of(press(restarted, code::kCash)), std::string(till::kAnswerTheCardChargeFirst));
    // Its number is never a receipt's, and the receipt's lines are still open.
    EXPECT_EQ(restarted.unused_receipt_numbers, std::vector<std::uint64_t>{static_cast<std::uint64_t>(number)});
    EXPECT_EQ(restarted.receipt.lines.size(), 2u);
    ASSERT_TRUE(press(restarted, code::kNo));
    EXPECT_EQ(shown_question(restarted), "");
    const auto checked = journal_events(s.data).back();
    EXPECT_EQ(checked["event_type"], "CARD_PAYMENT");
    EXPECT_EQ(checked["step"], "CHECKED");
    EXPECT_EQ(checked["charged"], false);

    // Answered, it is not asked again, and no number was lost.
    till::Till again = testing_support::make_till(s.data);
    again.settle_interrupted_payments();
    EXPECT_EQ(shown_question(again), "");
    expect_every_number_named(s.data, again);
    testing_support::install_verifier(again);
    const auto paid = press(again, code::kCash);
    ASSERT_TRUE(paid && *paid && (*paid)->cash_payment);
    EXPECT_EQ((*paid)->cash_payment->receipt_number, static_cast<std::uint64_t>(number + 1));
}

// A terminal whose protocol can tell its latest purchase is asked, and its
// answer journaled and shown with the question.
TEST(till_card_charges, the_terminal_is_asked_about_its_latest_purchase) {
    OpenReceipt s;
    auto terminal = std::make_unique<DyingTerminal>();
    terminal->data = &s.data;
    s.till.card_processor = std::move(terminal);
    EXPECT_THROW((void)press(s.till, code::kCard), DyingTerminal::Died);

    till::Till restarted = testing_support::make_till(s.data);
    auto asked = std::make_unique<DyingTerminal>();
    asked->last = "godkänt 75,00";
    restarted.card_processor = std::move(asked);
    restarted.settle_interrupted_payments();
    EXPECT_EQ(shown_question(restarted),
              "Kortbetalning 75,00 kl 14:07 avbröts (terminalens senaste köp: godkänt 75,00) - kontrollera "
              "terminalen: drogs beloppet? (Ja/Nej)");
    const auto events = journal_events(s.data);
    const auto answer = std::find_if(events.begin(), events.end(),
                                     [](const auto& e) { return e.value("step", "") == "TERMINAL_ASKED"; });
    ASSERT_NE(answer, events.end());
    EXPECT_EQ((*answer)["answer"], "godkänt 75,00");
    EXPECT_EQ((*answer)["success"], true);
}

// A terminal that approves while the disk is full for the one line after
// the charge's start: the APPROVED line waits for the operator's answer.
struct ApprovingIntoAFullDisk final : card_payment::CardPaymentProcessor {
    TillDataDir* data = nullptr;
    std::vector<std::string> voids;

    base::Result<card_payment::CardAuthorization, std::string> charge(std::int64_t) override {
        *data->failing_journal_writes = 1;
        return card_payment::CardAuthorization{"ref-1", {}};
    }
    base::Result<void, std::string> void_(const std::string& reference) override {
        voids.push_back(reference);
        return {};
    }
    std::string terminal_name() const override { return "Nets"; }
};

// Whatever the answer about the approval's line, the journal ends the charge
// (paid, or voided with its line), so the next start has nothing to ask.
TEST(till_card_charges, an_approval_whose_line_waits_is_settled_in_the_journal_either_way) {
    for (const auto& answer : testing_support::held_action_answers()) {
        SCOPED_TRACE(answer.name);
        OpenReceipt s;
        auto terminal = std::make_unique<ApprovingIntoAFullDisk>();
        terminal->data = &s.data;
        ApprovingIntoAFullDisk& approving = *terminal;
        s.till.card_processor = std::move(terminal);
        testing_support::install_verifier(s.till);
        const auto number = next_receipt_number(s.till);

        (void)press(s.till, code::kCard);
        EXPECT_EQ(shown_question(s.till), "Försök igen? (Y/N)");
        for (const auto key : answer.keys) (void)press(s.till, key);
        EXPECT_EQ(shown_question(s.till), "");

        std::vector<std::string> steps;
        bool paid_by_card = false;
        for (const auto& event : journal_events(s.data)) {
            if (event["event_type"] == "CARD_PAYMENT") steps.push_back(event["step"]);
            if (event["event_type"] == "PAYMENT" && event["method"] == "CARD") paid_by_card = true;
        }
        if (answer.applied) {
            EXPECT_EQ(steps, (std::vector<std::string>{"STARTED", "APPROVED"}));
            EXPECT_TRUE(paid_by_card);
            EXPECT_TRUE(approving.voids.empty());
        } else {
            EXPECT_EQ(steps, (std::vector<std::string>{"STARTED", "VOIDED"}));
            EXPECT_FALSE(paid_by_card);
            EXPECT_EQ(approving.voids, std::vector<std::string>{"ref-1"});
            // The number reached no control unit: the next receipt has it.
            EXPECT_EQ(next_receipt_number(s.till), number);
        }

        till::Till restarted = testing_support::make_till(s.data);
        restarted.settle_interrupted_payments();
        EXPECT_EQ(shown_question(restarted), "");
        expect_every_number_named(s.data, restarted);
    }
}

}  // namespace
