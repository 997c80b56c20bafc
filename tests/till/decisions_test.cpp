#include <gtest/gtest.h>

#include <functional>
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
using journal::JournalOutcome;
using testing_support::after_open_lines;
using testing_support::expect_restart_agrees;
using testing_support::journal_events;
using testing_support::journal_types;
using testing_support::message_of;
using testing_support::next_receipt_number;
using testing_support::press;
using testing_support::TillDataDir;
using till::Till;
namespace code = till::code;

using Types = std::vector<std::string>;

// An open receipt of 7500, and a control unit that registers every sale.
struct Registering : testing_support::OpenReceipt {
    std::shared_ptr<testing_support::ScriptedVerifier> unit = testing_support::install_verifier(till);
};

std::optional<JournalOutcome> journal_outcome_of(const till::Outcome& outcome) {
    if (!outcome || !*outcome || !(*outcome)->journal_outcome) return std::nullopt;
    return (*outcome)->journal_outcome->outcome;
}

// Fills the journal's queue: each event fails to be written and is queued.
void queue_events(TillDataDir& data, Till& till, int count) {
    *data.fail_journal_writes = true;
    for (int i = 0; i < count; ++i) {
        journal::JournalEvent event;
        event.event_type = journal::JournalEventType::ReceiptDistribution;
        event.data["status"] = "PAPER";
        ASSERT_EQ(till.journal.record(event)->outcome, JournalOutcome::RetryDecisionNeeded);
        ASSERT_EQ(till.journal.retry(false)->outcome, JournalOutcome::QueueDecisionNeeded);
        ASSERT_EQ(till.journal.queue_decision(true)->outcome, JournalOutcome::Queued);
    }
    *data.fail_journal_writes = false;
}

TEST(till_decisions, yes_or_no_without_a_question) {
    for (const std::uint32_t key : {code::kYes, code::kNo}) {
        TillDataDir data;
        Till till = testing_support::make_till(data);
        EXPECT_EQ(message_of(press(till, key)), "Det finns ingen fråga att svara på");
    }
}

TEST(till_decisions, a_failed_payment_write) {
    struct Case {
        const char* name;
        int already_queued;
        std::vector<std::uint32_t> answers;
        JournalOutcome outcome;
        bool paid;
    };
    const std::vector<Case> cases = {
        {"no, no: discarded", 0, {code::kNo, code::kNo}, JournalOutcome::Discarded, false},
        {"no, yes: queued, and the payment goes ahead",
         0,
         {code::kNo, code::kYes},
         JournalOutcome::Queued,
         true},
        {"yes, the disk back: written", 0, {code::kYes}, JournalOutcome::Written, true},
        {"no, yes with ten queued: lost", 10, {code::kNo, code::kYes}, JournalOutcome::QueueFull, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Registering s;
        queue_events(s.data, s.till, c.already_queued);
        const auto number = next_receipt_number(s.till);
        *s.data.failing_journal_writes = 1;  // with a queue, the oldest queued line fails first
        const auto started = press(s.till, code::kCash);
        ASSERT_EQ(journal_outcome_of(started), JournalOutcome::RetryDecisionNeeded);
        EXPECT_EQ(s.till.payment_receipt_number, static_cast<std::uint64_t>(number));
        ASSERT_TRUE(s.till.pending_action);
        EXPECT_EQ(press(s.till, code::kCash).error().message, "Svara Ja eller Nej på frågan först");

        *s.data.fail_journal_writes = c.already_queued > 0;  // a full queue: the disk is still gone
        till::Outcome last = std::optional<till::TillResult>();
        for (const auto answer : c.answers) last = press(s.till, answer);
        *s.data.fail_journal_writes = false;
        ASSERT_TRUE(last);
        EXPECT_EQ(journal_outcome_of(last), c.outcome);
        EXPECT_FALSE(s.till.pending_action);
        EXPECT_FALSE(s.till.payment_receipt_number);
        EXPECT_FALSE(s.till.journal.pending());
        if (c.paid) {
            ASSERT_TRUE((*last)->cash_payment);
            EXPECT_EQ((*last)->cash_payment->receipt_number, static_cast<std::uint64_t>(number));
            EXPECT_EQ(s.unit->requests.at(0).receipt_number, std::to_string(number));
            EXPECT_TRUE(s.till.pending_receipt_print);
            EXPECT_EQ(next_receipt_number(s.till), number + 1);
            EXPECT_EQ(s.till.receipts_count, 1u);
        } else {
            EXPECT_TRUE(s.unit->requests.empty());
            EXPECT_TRUE(s.till.receipt.payments.empty());
            EXPECT_EQ(s.till.receipt.lines.size(), 2u);
            EXPECT_EQ(next_receipt_number(s.till), number);
            EXPECT_EQ(s.till.receipts_count, 0u);
        }
        if (c.already_queued == 0) {
            // The payment's line stands before the lines of its registration.
            const Types written =
                c.paid ? Types{"PAYMENT", "CONTROL_UNIT_VERIFICATION", "RECEIPT_LAYOUT"} : Types{};
            EXPECT_EQ(journal_types(s.data), after_open_lines(written));
            expect_restart_agrees(s.data, s.till);
        }
    }
}

TEST(till_decisions, a_card_payment_the_journal_gives_up_is_voided) {
    for (const std::string void_error : {"", "terminal offline"}) {
        SCOPED_TRACE(void_error);
        Registering s;
        const auto terminal = testing_support::install_card_terminal(
            s.till, {}, {void_error.empty() ? std::nullopt : std::optional<std::string>(void_error)});
        *s.data.fail_journal_event_type = "PAYMENT";
        ASSERT_EQ(journal_outcome_of(press(s.till, code::kCard)), JournalOutcome::RetryDecisionNeeded);
        ASSERT_TRUE(press(s.till, code::kNo));
        EXPECT_TRUE(terminal->voids.empty());

        *s.data.fail_journal_event_type = "";
        const auto dropped = press(s.till, code::kNo);
        EXPECT_EQ(journal_outcome_of(dropped), JournalOutcome::Discarded);
        EXPECT_EQ(terminal->voids, std::vector<std::string>{"REF-1"});
        EXPECT_EQ(message_of(dropped),
                  void_error.empty() ? "" : "Kortköpet kunde inte makuleras: terminal offline");
        EXPECT_TRUE(s.till.receipt.payments.empty());
        EXPECT_TRUE(s.unit->requests.empty());
    }
}

TEST(till_decisions, a_failed_receipt_layout_write_holds_nothing_back) {
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "yes" : "no, no");
        Registering s;
        *s.data.fail_journal_event_type = "RECEIPT_LAYOUT";
        const auto paid = press(s.till, code::kCash);
        ASSERT_TRUE(paid && *paid && (*paid)->cash_payment);
        *s.data.fail_journal_event_type = "";
        EXPECT_FALSE(s.till.pending_action);
        EXPECT_EQ(s.till.journal.pending()->event_type, journal::JournalEventType::ReceiptLayout);

        if (yes) {
            EXPECT_EQ(journal_outcome_of(press(s.till, code::kYes)), JournalOutcome::Written);
        } else {
            ASSERT_TRUE(press(s.till, code::kNo));
            EXPECT_EQ(journal_outcome_of(press(s.till, code::kNo)), JournalOutcome::Discarded);
        }
        EXPECT_FALSE(s.till.journal.pending());
        const Types written = yes ? Types{"PAYMENT", "CONTROL_UNIT_VERIFICATION", "RECEIPT_LAYOUT"}
                                  : Types{"PAYMENT", "CONTROL_UNIT_VERIFICATION"};
        EXPECT_EQ(journal_types(s.data), after_open_lines(written));
        // Nothing else moved: the receipt still waits, counted once.
        EXPECT_TRUE(s.till.pending_receipt_print);
        EXPECT_EQ(s.till.receipts_count, 1u);
        EXPECT_FALSE(s.till.pending_control_unit_decision);
        expect_restart_agrees(s.data, s.till);
    }
}

TEST(till_decisions, the_paid_receipt_is_handed_out_on_paper_only_once_it_printed) {
    using Kind = till::ReceiptDistribution::Kind;
    const std::string electronically = " - kvittot lämnades ut elektroniskt";
    struct Case {
        const char* name;
        bool legacy_auto_paper;
        std::optional<bool> printer_works;  // none: no printer installed
        Kind handed_out;                    // None: the receipt still waits
        std::string message;
    };
    const std::vector<Case> cases = {
        {"receipt key, printer works", false, true, Kind::Paper, ""},
        {"receipt key, printer fails", false, false, Kind::None,
         "Kvittot kunde inte skrivas ut: skrivaren tog inte emot kvittot"},
        {"receipt key, no printer", false, std::nullopt, Kind::Electronic,
         "Kvittot kunde inte skrivas ut: ingen kvittoskrivare är ansluten" + electronically},
        {"at once, printer works", true, true, Kind::Paper, ""},
        {"at once, printer fails", true, false, Kind::Electronic,
         "Kvittot kunde inte skrivas ut: skrivaren tog inte emot kvittot" + electronically},
        {"at once, no printer", true, std::nullopt, Kind::Electronic,
         "Kvittot kunde inte skrivas ut: ingen kvittoskrivare är ansluten" + electronically},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Registering s;
        s.till.legacy_auto_paper = c.legacy_auto_paper;
        std::shared_ptr<testing_support::FakeReceiptPrinter> printer;
        if (c.printer_works) printer = testing_support::install_receipt_printer(s.till, *c.printer_works);

        testing::internal::CaptureStdout();
        till::Outcome handed = press(s.till, code::kCash);
        if (!c.legacy_auto_paper) {
            ASSERT_TRUE(handed && *handed);
            EXPECT_TRUE((*handed)->awaiting_decision);
            EXPECT_TRUE(s.till.pending_receipt_print);
            handed = press(s.till, code::kReceipt);
        }
        const std::string console = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(handed && *handed);
        EXPECT_EQ(message_of(handed), c.message);
        if (printer) {
            EXPECT_EQ(printer->printed.size(), 1u);
        }
        const bool handed_out = c.handed_out != Kind::None;
        EXPECT_EQ(s.till.pending_receipt_print.has_value(), !handed_out);
        EXPECT_EQ((*handed)->awaiting_decision, !handed_out);
        EXPECT_EQ((*handed)->receipt_distribution.kind, c.handed_out);
        EXPECT_EQ(s.till.receipt.lines.empty(), handed_out);
        // The receipt's text goes to standard output whenever it leaves the till.
        EXPECT_EQ(console.find("--- Kvitto ") != std::string::npos, handed_out) << console;
        Types written = {"PAYMENT", "CONTROL_UNIT_VERIFICATION", "RECEIPT_LAYOUT"};
        if (handed_out) written.push_back("RECEIPT_DISTRIBUTION");
        EXPECT_EQ(journal_types(s.data), after_open_lines(written));
        if (c.handed_out == Kind::Paper) {
            EXPECT_EQ(journal_events(s.data).back()["status"], "PAPER");
        }
        if (c.handed_out == Kind::Electronic) {
            EXPECT_EQ(journal_events(s.data).back()["status"], "ELECTRONIC");
            EXPECT_EQ(journal_events(s.data).back()["destination"], "grön papperskorg");
            EXPECT_EQ((*handed)->receipt_distribution.destination, "grön papperskorg");
        }
        expect_restart_agrees(s.data, s.till);
    }
}

TEST(till_decisions, a_printer_failing_then_back_hands_the_same_receipt_out) {
    Registering s;
    const auto printer = testing_support::install_receipt_printer(s.till, false);
    ASSERT_TRUE(press(s.till, code::kCash));
    ASSERT_TRUE(press(s.till, code::kReceipt));
    printer->works = true;
    const auto handed = press(s.till, code::kReceipt);
    ASSERT_TRUE(handed && *handed);
    EXPECT_EQ((*handed)->receipt_distribution.kind, till::ReceiptDistribution::Kind::Paper);
    ASSERT_EQ(printer->printed.size(), 2u);
    EXPECT_EQ(printer->printed[0], printer->printed[1]);
    EXPECT_EQ(journal_types(s.data).back(), "RECEIPT_DISTRIBUTION");
}

TEST(till_decisions, a_stale_printout_is_dropped_unless_it_is_the_z_reports) {
    for (const bool z_report_waits : {false, true}) {
        SCOPED_TRACE(z_report_waits ? "the Z report's" : "stale");
        TillDataDir data;
        Till till = testing_support::make_till(data);
        till.print_sink.set_layout_printer([](const receipt_layout::ReceiptLayout&) { return false; });
        ASSERT_EQ(till.print_sink.attempt(receipt_layout::ReceiptLayout{}, true)->result,
                  printer_http_sink::ImagePrintResult::RetryNeeded);
        if (z_report_waits) till.pending_z_report_print = till::PendingZReportPrint{};
        till.clear_stale_print_decision();
        EXPECT_EQ(till.print_sink.has_pending(), z_report_waits);
        EXPECT_TRUE(till.print_sink.buffer().empty());
    }
}

}  // namespace

TEST(till_decisions, a_scanned_barcode_during_a_question_is_refused_with_that_question) {
    struct Case {
        const char* name;
        std::function<void(testing_support::Shop&)> open;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"journal", [](auto& shop) { testing_support::open_journal_question(shop.data, shop.till); },
         "Svara Ja eller Nej på frågan först - streckkoden togs inte emot"},
        {"Z report", [](auto& shop) { shop.till.pending_z_report_print = till::PendingZReportPrint{}; },
         "Z-rapportens utskrift väntar på Ja eller Nej - streckkoden togs inte emot"},
        {"control unit",
         [](auto& shop) {
             testing_support::install_verifier(shop.till, {std::string("timed out")});
             ASSERT_TRUE(testing_support::type(shop.till, "5000"));
             ASSERT_TRUE(press(shop.till, testing_support::sale_keys::kFood));
             ASSERT_TRUE(press(shop.till, code::kCash));
         },
         "Kontrollenheten väntar på Ja eller Nej - streckkoden togs inte emot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::Shop shop;
        c.open(shop);
        const std::string before = testing_support::period_file(shop.data);
        const auto lines = shop.till.receipt.lines.size();
        EXPECT_EQ(testing_support::error_of(shop.till.device_event("scanner", "7310000000011")), c.error);
        EXPECT_EQ(shop.till.receipt.lines.size(), lines);
        EXPECT_EQ(testing_support::period_file(shop.data), before);
    }
}
