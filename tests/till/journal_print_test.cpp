#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/counter_store.hpp"
#include "src/receipt_layout/journal.hpp"
#include "src/till.hpp"
#include "tests/till/make_till.hpp"
#include "tests/till/sale_support.hpp"

namespace {

using namespace tovarn;
using testing_support::error_of;
using testing_support::press;
using testing_support::TillDataDir;
using testing_support::type;
using till::code::kJournalPrint;
using till::code::kNo;
using till::code::kYes;

// A till whose open period is `open`, each earlier period with a file of its
// one Z report, and a printer that prints while `printer_works`.
struct JournalTill {
    explicit JournalTill(std::int64_t open) {
        {
            auto counters = counter_store::CounterStore::open(data.paths().counters_db_path);
            for (std::int64_t z = 1; z < open; ++z) (void)counters->take_z_report_number();
        }
        for (std::int64_t period = 1; period < open; ++period)
            data.write_journal("{\"event_type\":\"Z_REPORT\",\"z\":" + std::to_string(period) + "}\n", period);
        till.emplace(testing_support::make_till(data));
        till->print_sink.set_layout_printer([works = printer_works, printed = printed](const auto& layout) {
            if (*works) printed->push_back(layout);
            return *works;
        });
    }

    till::Till& operator*() { return *till; }
    till::Till* operator->() { return &*till; }

    // JOURNAL_PRINT_ATTEMPT lines of the open period's file, as (from, to, success).
    std::vector<std::string> attempts() {
        std::vector<std::string> out;
        std::string file = testing_support::period_file(data, till->journal.period_number());
        journal::for_each_line(file, [&](std::string_view line) {
            const auto e = nlohmann::json::parse(line);
            if (e["event_type"] == "JOURNAL_PRINT_ATTEMPT")
                out.push_back(e["from_z"].dump() + "-" + e["to_z"].dump() + " " + e["success"].dump());
        });
        return out;
    }

    TillDataDir data;
    std::shared_ptr<bool> printer_works = std::make_shared<bool>(true);
    std::shared_ptr<std::vector<receipt_layout::ReceiptLayout>> printed =
        std::make_shared<std::vector<receipt_layout::ReceiptLayout>>();
    std::optional<till::Till> till;
};

TEST(till_journal_print, the_journal_key_takes_a_range_of_z_numbers) {
    struct Case {
        const char* name;
        std::int64_t open;
        std::vector<std::string> presses;  // digits typed before each press of the journal key
        std::string error;                 // of the last press; empty: it printed
        std::int64_t first = 0;
        std::int64_t last = 0;
    };
    const std::string interval =
        "Ogiltigt intervall för journalutskrift: {} till {} (sista får inte vara före första och inte efter "
        "nuvarande period, {})";
    const auto interval_text = [&](int f, int l, int open) {
        std::string text = interval;
        for (const int n : {f, l, open}) text.replace(text.find("{}"), 2, std::to_string(n));
        return text;
    };
    const std::vector<Case> cases = {
        {"an empty buffer prints the open period", 4, {""}, "", 4, 4},
        {"3, Journal, 5, Journal prints 3 to 5", 6, {"3", "5"}, "", 3, 5},
        {"the open period may be the last", 5, {"3", "5"}, "", 3, 5},
        {"one above the open period is refused", 5, {"3", "6"}, interval_text(3, 6, 5)},
        {"5 then 3 is refused", 6, {"5", "3"}, interval_text(5, 3, 6)},
        {"a last number of 0 is refused", 6, {"2", "0"}, interval_text(2, 0, 6)},
        {"a first number of 0", 6, {"0"}, "Ogiltigt Z-nummer: 0"},
        {"a second press without a number", 6, {"2", ""}, "Slå in sista Z-numret innan du trycker Journal igen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JournalTill t(c.open);
        const auto expected =
            receipt_layout::journal::build_journal_printout_layout(t->journal.journal_dir(), c.first, c.last);
        till::Outcome outcome = std::optional<till::TillResult>();
        for (std::size_t i = 0; i < c.presses.size(); ++i) {
            ASSERT_TRUE(type(*t, c.presses[i]));
            outcome = press(*t, kJournalPrint);
            if (i + 1 < c.presses.size()) {
                ASSERT_TRUE(outcome && *outcome) << error_of(outcome);
                EXPECT_TRUE((*outcome)->awaiting_number);
                EXPECT_EQ(t->buffer, "");
            }
        }
        EXPECT_FALSE(t->journal_print_first_z) << "the first number is forgotten";
        if (!c.error.empty()) {
            EXPECT_EQ(error_of(outcome), c.error);
            EXPECT_TRUE(t.printed->empty());
            EXPECT_TRUE(t.attempts().empty());
            continue;
        }
        ASSERT_TRUE(outcome && *outcome) << error_of(outcome);
        ASSERT_TRUE((*outcome)->journal_print);
        const auto& print = *(*outcome)->journal_print;
        EXPECT_EQ(print.first_z, c.first);
        EXPECT_EQ(print.last_z, c.last);
        EXPECT_EQ(print.layout, expected);
        ASSERT_EQ(t.printed->size(), 1u);
        EXPECT_EQ(t.printed->front(), expected);
        EXPECT_EQ(print.text, receipt_sink::render_receipt_layout_as_text(expected, receipt_sink::kTextWidth));
        // Each earlier period's file holds one event of four rows.
        EXPECT_EQ(expected.rows.size(), 4u * static_cast<std::size_t>(std::min(c.last, c.open - 1) - c.first + 1));
        EXPECT_EQ(t.attempts(), std::vector<std::string>{std::to_string(c.first) + "-" + std::to_string(c.last) +
                                                        " true"});
    }
}

TEST(till_journal_print, a_failed_print_out_is_dropped_and_journaled) {
    JournalTill t(3);
    *t.printer_works = false;
    ASSERT_TRUE(type(*t, "1"));
    ASSERT_TRUE(press(*t, kJournalPrint));
    ASSERT_TRUE(type(*t, "2"));
    const auto outcome = press(*t, kJournalPrint);
    ASSERT_TRUE(outcome && *outcome) << error_of(outcome);
    ASSERT_TRUE((*outcome)->journal_print);
    EXPECT_FALSE((*outcome)->awaiting_decision);
    EXPECT_FALSE(t->print_sink.has_pending()) << "no retry and no question";
    EXPECT_TRUE(t->print_sink.buffer().empty()) << "not buffered";
    EXPECT_EQ(t.attempts(), std::vector<std::string>{"1-2 false"});

    // The printer back: the next print-out goes through at once.
    *t.printer_works = true;
    ASSERT_TRUE(press(*t, kJournalPrint));
    EXPECT_EQ(t.printed->size(), 1u);
    EXPECT_EQ(t.attempts(), (std::vector<std::string>{"1-2 false", "3-3 true"}));
}

TEST(till_journal_print, a_failed_journal_write_holds_the_print_out_for_yes_or_no) {
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "yes" : "no, no");
        JournalTill t(2);
        *t.data.fail_journal_writes = true;
        const auto started = press(*t, kJournalPrint);
        *t.data.fail_journal_writes = false;
        ASSERT_TRUE(started && *started) << error_of(started);
        EXPECT_FALSE((*started)->journal_print);
        ASSERT_TRUE(t->pending_action);
        EXPECT_TRUE(std::holds_alternative<till::PendingAction::JournalPrint>(t->pending_action->value));
        EXPECT_EQ(t.printed->size(), 1u) << "the print-out already ran";

        EXPECT_EQ(error_of(press(*t, kJournalPrint)), "Svara Ja eller Nej på frågan först");

        till::Outcome last = press(*t, yes ? kYes : kNo);
        if (!yes) last = press(*t, kNo);
        ASSERT_TRUE(last && *last) << error_of(last);
        EXPECT_FALSE(t->pending_action);
        if (yes) {
            ASSERT_TRUE((*last)->journal_print);
            EXPECT_EQ((*last)->journal_print->first_z, 2);
            EXPECT_EQ((*last)->journal_print->last_z, 2);
            EXPECT_EQ((*last)->journal_print->layout, t.printed->front());
            EXPECT_EQ(t.attempts(), std::vector<std::string>{"2-2 true"});
        } else {
            EXPECT_FALSE((*last)->journal_print);
            EXPECT_TRUE(t.attempts().empty());
        }
    }
}

TEST(till_journal_print, a_journal_waiting_for_its_question_refuses_the_attempt) {
    JournalTill t(2);
    testing_support::open_journal_question(t.data, *t);
    const auto outcome = t->print_journal_range(1, 2);
    ASSERT_FALSE(outcome);
    EXPECT_FALSE(outcome.error().message.empty());
    EXPECT_EQ(t.printed->size(), 1u) << "the print-out ran before the journal refused";
}

}  // namespace
