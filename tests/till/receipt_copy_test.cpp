#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/counter_store.hpp"
#include "src/receipt_layout_json.hpp"
#include "src/till.hpp"
#include "tests/till/control_unit_fakes.hpp"
#include "tests/till/make_till.hpp"
#include "tests/till/payment_flow.hpp"
#include "tests/till/sale_support.hpp"

namespace {

using namespace tovarn;
using testing_support::copies_fixture;
using testing_support::error_of;
using testing_support::journal_events;
using testing_support::message_of;
using testing_support::period_file;
using testing_support::press;
using testing_support::ScriptedVerifier;
using testing_support::TillDataDir;
using testing_support::type;
namespace code = till::code;

// A till in period 5 whose receipt 12 was sold in period 3 (by fixture
// `sold`), its control unit scripted.
struct CopyShop {
    explicit CopyShop(const std::string& sold = "receipt_12.ndjson", std::deque<ScriptedVerifier::Answer> answers = {})
        : till((prepare(data, sold), testing_support::make_till(data))),
          unit(testing_support::install_verifier(till, std::move(answers))) {}

    static void prepare(TillDataDir& data, const std::string& sold) {
        auto counters = counter_store::CounterStore::open(data.paths().counters_db_path).value();
        for (int z = 1; z <= 4; ++z) (void)counters.take_z_report_number().value();
        data.write_journal(copies_fixture("other_receipts.ndjson"), 1);
        data.write_journal(copies_fixture(sold), 3);
        data.write_journal("", 5);  // the closed periods' Z reports are left out of the fixtures
    }

    till::Outcome copy(const std::string& number) {
        if (auto typed = type(till, number); !typed) return typed;
        return press(till, code::kReceipt);
    }

    TillDataDir data;
    till::Till till;
    std::shared_ptr<ScriptedVerifier> unit;
};

std::string all_texts(const receipt_layout::ReceiptLayout& layout) {
    std::string texts;
    for (const auto& row : layout.rows) {
        if (const auto* t = std::get_if<receipt_layout::TextRow>(&row)) {
            for (const auto& column : t->columns) texts += column + "|";
        }
    }
    return texts;
}

TEST(till_receipt_copy, receipt_12_of_period_3_is_copied_once_after_a_failed_attempt) {
    CopyShop s("receipt_12.ndjson", {std::string("timeout")});
    ASSERT_EQ(s.till.journal.period_number(), 5);

    EXPECT_EQ(message_of(s.copy("12")), "Ingen kopia - kontrollenheten svarar inte: timeout");
    EXPECT_EQ(s.till.buffer, "");
    EXPECT_EQ(s.till.receipt_copies_count, 0u);
    EXPECT_FALSE(s.till.receipt_copy_layout);

    const auto copied = s.copy("12");
    ASSERT_TRUE(copied && *copied) << message_of(copied);
    ASSERT_TRUE((*copied)->journal_outcome);
    EXPECT_EQ((*copied)->journal_outcome->outcome, journal::JournalOutcome::Written);
    EXPECT_EQ(s.till.receipt_copies_count, 1u);
    EXPECT_EQ(s.till.receipt_copies_total_minor, 10899);
    EXPECT_EQ(s.till.buffer, "");
    ASSERT_TRUE(s.till.receipt_copy_layout);
    EXPECT_EQ(s.till.receipt_copy_layout->document_number, 12);
    const std::string printed = all_texts(*s.till.receipt_copy_layout);
    EXPECT_NE(printed.find("KOPIA|"), std::string::npos) << printed;
    EXPECT_NE(printed.find(ScriptedVerifier::kCode), std::string::npos) << printed;
    EXPECT_NE(printed.find("2026-03-05 14:07"), std::string::npos) << printed;

    // Both attempts were registered as copies of receipt 12 with its total and VAT.
    ASSERT_EQ(s.unit->requests.size(), 2u);
    for (const auto& request : s.unit->requests) {
        EXPECT_EQ(request.receipt_type, "kopia");
        EXPECT_EQ(request.receipt_number, "12");
        EXPECT_EQ(request.total_minor, 10899);
        EXPECT_EQ(request.date_time, "202603051407");
        EXPECT_EQ(request.organisation_number, "5560000000");
        ASSERT_EQ(request.vat.size(), 3u);  // 6 %, 12 % and the unknown group's 25 %, ascending
        EXPECT_DOUBLE_EQ(request.vat[0].rate, 0.06);
        EXPECT_DOUBLE_EQ(request.vat[1].rate, 0.12);
        EXPECT_DOUBLE_EQ(request.vat[2].rate, 0.25);
    }

    const auto events = journal_events(s.data, 5);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["event_type"], "RECEIPT_COPY");
    EXPECT_EQ(events[0]["success"], false);
    EXPECT_EQ(events[0]["error"], "timeout");
    EXPECT_EQ(events[0]["original_receipt_number"], 12);
    EXPECT_EQ(events[0]["total_minor"], 10899);
    EXPECT_FALSE(events[0].contains("layout"));
    EXPECT_EQ(events[1]["success"], true);
    EXPECT_EQ(events[1]["control_unit_id"], ScriptedVerifier::kUnitId);
    EXPECT_EQ(events[1]["control_code"], ScriptedVerifier::kCode);
    const auto layout = receipt_layout::from_json_text(events[1]["layout"].dump());
    ASSERT_TRUE(layout) << layout.error().message;
    EXPECT_EQ(*layout, *s.till.receipt_copy_layout);

    // The one copy is used up, also after a restart.
    const std::string journal_before = period_file(s.data, 5);
    EXPECT_EQ(error_of(s.copy("12")), "Kvitto 12 har redan en kopia - bara en är tillåten");
    EXPECT_EQ(s.till.buffer, "12");
    EXPECT_EQ(period_file(s.data, 5), journal_before);
    EXPECT_EQ(s.till.receipt_copies_count, 1u);
    EXPECT_EQ(s.unit->requests.size(), 2u);
    const till::Till restarted = testing_support::make_till(s.data);
    EXPECT_EQ(restarted.receipt_copies_count, 1u);
    EXPECT_EQ(restarted.receipt_copies_total_minor, 10899);
}

// A card charge that could be neither voided nor registered is booked and
// closes its receipt: the next receipt's copy is registered for that
// receipt's own lines only.
TEST(till_receipt_copy, a_card_charge_booked_without_the_unit_stays_out_of_the_next_copy) {
    testing_support::Shop shop;
    till::Till& till = shop.till;
    const auto unit = testing_support::install_verifier(till, {std::string("timed out")});
    (void)testing_support::install_card_terminal(till, {}, {"terminal offline"});
    const std::int64_t unvoided = testing_support::next_receipt_number(till);
    ASSERT_TRUE(type(till, "1875"));
    ASSERT_TRUE(press(till, testing_support::sale_keys::kFood));
    ASSERT_TRUE(press(till, code::kCard));
    ASSERT_TRUE(press(till, code::kNo));
    ASSERT_TRUE(till.receipt.lines.empty());

    ASSERT_TRUE(type(till, "1550"));
    ASSERT_TRUE(press(till, testing_support::sale_keys::kService));
    ASSERT_TRUE(press(till, code::kCash));
    ASSERT_TRUE(press(till, code::kReceipt));
    const std::string sold = std::to_string(unvoided + 1);
    ASSERT_TRUE(type(till, sold));
    const auto copied = press(till, code::kReceipt);
    ASSERT_TRUE(copied && *copied) << message_of(copied);

    const auto& copy = unit->requests.back();
    EXPECT_EQ(copy.receipt_type, "kopia");
    EXPECT_EQ(copy.receipt_number, sold);
    EXPECT_EQ(copy.total_minor, 1550);
    EXPECT_EQ(till.receipt_copies_total_minor, 1550);
    EXPECT_EQ(journal_events(shop.data).back()["total_minor"], 1550);
    // The booked charge itself was never registered, so it has no copy.
    ASSERT_TRUE(type(till, std::to_string(unvoided)));
    EXPECT_EQ(error_of(press(till, code::kReceipt)), "Kvitto " + std::to_string(unvoided) + " finns inte i journalen");
}

TEST(till_receipt_copy, refusals_change_nothing) {
    struct Case {
        const char* name;
        std::string sold;
        std::string number;
        std::function<void(CopyShop&)> prepare;
        std::string expected;
    };
    const auto nothing = [](CopyShop&) {};
    const std::vector<Case> cases = {
        {"not in the journal", "receipt_12.ndjson", "99", nothing, "Kvitto 99 finns inte i journalen"},
        {"a number the till never gives", "receipt_12.ndjson", "0", nothing,
         "Kvitto 0 finns inte i journalen"},
        {"no layout journaled", "no_layout.ndjson", "12", nothing, "Kvitto 12 saknar utskrift i journalen"},
        {"copied before", "receipt_12.ndjson", "12",
         [](CopyShop& s) { s.data.write_journal(copies_fixture("copy_made.ndjson"), 4); },
         "Kvitto 12 har redan en kopia - bara en är tillåten"},
        {"the journal's question is open", "receipt_12.ndjson", "12",
         [](CopyShop& s) { testing_support::open_journal_question(s.data, s.till); },
         "Svara Ja eller Nej på frågan först"},
        {"the control unit's question is open", "receipt_12.ndjson", "12",
         [](CopyShop& s) { s.till.pending_control_unit_decision = till::PendingControlUnitDecision{}; },
         "Svara Ja eller Nej på frågan först"},
        {"the Z report's printout waits", "receipt_12.ndjson", "12",
         [](CopyShop& s) { s.till.pending_z_report_print = till::PendingZReportPrint{}; },
         "Svara Ja eller Nej på frågan först"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyShop s(c.sold);
        c.prepare(s);
        s.till.buffer = c.number;
        const std::string before = period_file(s.data, 5);
        EXPECT_EQ(error_of(press(s.till, code::kReceipt)), c.expected);
        EXPECT_EQ(s.till.buffer, c.number);
        EXPECT_EQ(period_file(s.data, 5), before);
        EXPECT_TRUE(s.unit->requests.empty());
        EXPECT_EQ(s.till.receipt_copies_count, 0u);
        EXPECT_FALSE(s.till.receipt_copy_layout);
    }
}

TEST(till_receipt_copy, a_failed_write_waits_for_yes_or_no) {
    for (const auto& c : testing_support::held_action_answers()) {
        SCOPED_TRACE(c.name);
        CopyShop s;
        *s.data.failing_journal_writes = 1;
        const auto held = s.copy("12");
        ASSERT_TRUE(held && *held && (*held)->journal_outcome) << message_of(held);
        EXPECT_EQ((*held)->journal_outcome->outcome, journal::JournalOutcome::RetryDecisionNeeded);
        ASSERT_TRUE(s.till.pending_action);
        EXPECT_TRUE(std::holds_alternative<till::PendingAction::ReceiptCopy>(s.till.pending_action->value));
        EXPECT_FALSE(s.till.receipt_copy_layout);
        EXPECT_EQ(s.till.receipt_copies_count, 0u);

        for (const auto answer : c.keys) ASSERT_EQ(error_of(press(s.till, answer)), "");
        EXPECT_FALSE(s.till.pending_action);
        EXPECT_EQ(s.till.receipt_copies_count, c.applied ? 1u : 0u);
        EXPECT_EQ(s.till.receipt_copy_layout.has_value(), c.applied);
        EXPECT_EQ(s.till.receipt_copies_total_minor, c.applied ? 10899 : 0);
        EXPECT_EQ(testing_support::make_till(s.data).receipt_copies_count, s.till.receipt_copies_count);
    }
}

}  // namespace
