#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/till.hpp"
#include "tests/till/payment_flow.hpp"
#include "tests/till/report_day.hpp"

namespace {

using namespace tovarn;
using card_payment::TerminalReportKind;
using journal::JournalOutcome;
using testing_support::error_of;
using testing_support::journal_events;
using testing_support::press;
using testing_support::ReportDay;
using testing_support::result_of;
using testing_support::ScriptedCardProcessor;
namespace code = till::code;

using Types = std::vector<std::string>;

TEST(till_reports, an_x_report_shows_the_period_and_changes_nothing) {
    ReportDay day({.next_z = 1});
    day.terminal->report_script = {testing_support::sample_terminal_report()};
    day.sell("2500");

    const auto first = press(day.till, code::kXReport);
    const till::TillResult& result = result_of(first);
    ASSERT_TRUE(result.printed_layout);
    EXPECT_FALSE(result.printed_layout->is_z);
    EXPECT_EQ(result.printed_layout->number, 1);
    EXPECT_NE(result.printed_layout->text.find("X-DAGRAPPORT"), std::string::npos)
        << result.printed_layout->text;
    EXPECT_FALSE(result.terminal_log);
    EXPECT_EQ(result.journal_outcome->outcome, JournalOutcome::Written);
    EXPECT_EQ(day.printed->size(), 1u);
    ASSERT_TRUE(day.till.card_terminal_report_layout);

    ASSERT_EQ(error_of(press(day.till, code::kXReport)), "");
    const Types types = day.types(1);
    ASSERT_GE(types.size(), 7u);
    const Types tail(types.end() - 7, types.end());
    EXPECT_EQ(tail, (Types{"RECEIPT_LAYOUT", "RECEIPT_DISTRIBUTION", "CARD_TERMINAL_REPORT", "X_REPORT",
                           "X_REPORT_PRINT_ATTEMPT", "X_REPORT", "X_REPORT_PRINT_ATTEMPT"}));

    const auto events = journal_events(day.data, 1);
    std::vector<nlohmann::json> reports;
    for (const auto& e : events) {
        if (e["event_type"] == "X_REPORT") reports.push_back(e);
        if (e["event_type"] == "X_REPORT_PRINT_ATTEMPT") {
            EXPECT_EQ(e["success"], true);
            EXPECT_TRUE(e.contains("rows")) << e;
        }
        if (e["event_type"] == "CARD_TERMINAL_REPORT") {
            EXPECT_EQ(e["kind"], "X");
            EXPECT_EQ(e["success"], true);
            EXPECT_EQ(e["issuers"], nlohmann::json::parse(R"([{"issuer_id":"VISA","transaction_count":3,
                "total_minor":7500,"cash_minor":0,"deposit_minor":0}])"));
            EXPECT_EQ(e["print_lines"], nlohmann::json::parse(R"(["TERMINALRAPPORT","SUMMA 25,00"])"));
            EXPECT_EQ(e["info"], "Avstämd");
        }
    }
    ASSERT_EQ(reports.size(), 2u);
    for (const char* key : {"event_id", "timestamp"}) {
        for (auto& r : reports) r.erase(key);
    }
    EXPECT_EQ(reports[0], reports[1]);
    EXPECT_EQ(reports[0]["total_sales_minor"], 2500);
    EXPECT_EQ(reports[0]["receipt_count"], 1);
    EXPECT_EQ(reports[0]["grand_total_sales_minor"], 2500);
    EXPECT_TRUE(reports[0]["z_report_sequence_number"].is_null());

    // Nothing of the period moved: the stored total and the Z number are as before.
    EXPECT_EQ(day.till.receipts_count, 1u);
    EXPECT_EQ(day.till.payments_by_method.at("CASH"), 2500);
    EXPECT_EQ(testing_support::stored_counters(day.data), "1|0\n");
    EXPECT_EQ(day.calls->day_ends, 0);
}

TEST(till_reports, an_empty_period_reports_zero_and_the_stored_grand_total) {
    ReportDay day({.next_z = 1});
    ASSERT_TRUE(day.till.counters.add_to_grand_total_sales(99000));
    ASSERT_EQ(error_of(press(day.till, code::kXReport)), "");
    const auto events = journal_events(day.data, 1);
    ASSERT_EQ(events.front()["event_type"], "X_REPORT");
    EXPECT_EQ(events.front()["total_sales_minor"], 0);
    EXPECT_EQ(events.front()["receipt_count"], 0);
    EXPECT_EQ(events.front()["grand_total_sales_minor"], 99000);
}

// What the card terminal answers decides what its report leaves behind, for
// both kinds of day report.
TEST(till_reports, the_card_terminals_report_comes_first_and_never_stops_the_day_report) {
    struct Row {
        const char* name;
        std::optional<ScriptedCardProcessor::ReportAnswer> answer;  // none: no report functions
        bool journaled;
        bool succeeded;
        std::optional<std::string> warning;  // with "{}" for the kind
    };
    const std::vector<Row> rows = {
        {"a report", testing_support::sample_terminal_report(), true, true, std::nullopt},
        {"no report functions", std::nullopt, false, false, std::nullopt},
        {"the terminal's own no-reports text",
         base::fail(std::string("Nets: kortterminalen stöder inga rapportfunktioner")), false, false,
         std::nullopt},
        {"another error", base::fail(std::string("terminalen svarar inte")), true, false,
         "Kortterminalens {}-rapport misslyckades: terminalen svarar inte"},
    };
    for (const Row& row : rows) {
        for (const auto kind : {TerminalReportKind::X, TerminalReportKind::Z}) {
            const std::string kind_name(card_payment::terminal_report_kind_name(kind));
            SCOPED_TRACE(std::string(row.name) + ", " + kind_name);
            ReportDay day({.next_z = 1, .bookkeeping = false});
            if (row.answer) day.terminal->report_script = {*row.answer};
            const auto outcome =
                press(day.till, kind == TerminalReportKind::X ? code::kXReport : code::kZReport);
            const till::TillResult& result = result_of(outcome);
            ASSERT_EQ(day.calls->reports, std::vector<TerminalReportKind>{kind});
            std::optional<std::string> warning;
            if (row.warning) warning = fmt::format(fmt::runtime(*row.warning), kind_name);
            EXPECT_EQ(result.terminal_log, warning);
            EXPECT_TRUE(result.printed_layout) << "the day report went ahead";
            EXPECT_EQ(day.till.card_terminal_report_layout.has_value(), row.succeeded);

            const auto events = journal_events(day.data, 1);
            ASSERT_FALSE(events.empty());
            const auto& first = events.front();
            EXPECT_EQ(first["event_type"] == "CARD_TERMINAL_REPORT", row.journaled) << first;
            if (!row.journaled) continue;
            EXPECT_EQ(first["kind"], kind_name);
            EXPECT_EQ(first["success"], row.succeeded);
            EXPECT_EQ(first.contains("error"), !row.succeeded);
            EXPECT_EQ(first.contains("site"), row.succeeded);
        }
    }
}

TEST(till_reports, a_failed_x_printout_is_dropped_at_once) {
    ReportDay day({.next_z = 1});
    *day.printer_works = false;
    const auto outcome = press(day.till, code::kXReport);
    EXPECT_TRUE(result_of(outcome).printed_layout);
    EXPECT_EQ(day.printed->size(), 1u);
    EXPECT_FALSE(day.till.print_sink.has_pending());
    EXPECT_TRUE(day.till.print_sink.buffer().empty());
    EXPECT_EQ(day.types(1), (Types{"X_REPORT", "X_REPORT_PRINT_ATTEMPT"}));
    EXPECT_EQ(journal_events(day.data, 1).back()["success"], false);
}

TEST(till_reports, an_x_report_held_back_by_its_journal_write_is_printed_once_written) {
    ReportDay day({.next_z = 1});
    day.sell("1200");
    *day.data.fail_journal_event_type = "X_REPORT";
    const auto held = press(day.till, code::kXReport);
    EXPECT_EQ(result_of(held).journal_outcome->outcome, JournalOutcome::RetryDecisionNeeded);
    EXPECT_FALSE(result_of(held).printed_layout);
    ASSERT_TRUE(day.till.pending_action);
    EXPECT_TRUE(std::holds_alternative<till::PendingAction::XReport>(day.till.pending_action->value));
    EXPECT_TRUE(day.printed->empty());

    *day.data.fail_journal_event_type = "";
    const auto released = press(day.till, code::kYes);
    ASSERT_TRUE(result_of(released).printed_layout);
    EXPECT_EQ(result_of(released).journal_outcome->outcome, JournalOutcome::Written);
    EXPECT_EQ(day.printed->size(), 1u);
    EXPECT_FALSE(day.till.pending_action);
    const Types types = day.types(1);
    EXPECT_EQ(Types(types.end() - 2, types.end()), (Types{"X_REPORT", "X_REPORT_PRINT_ATTEMPT"}));
}

// The line of a print attempt that cannot be written: an X report's waits
// for the operator like any line, a Z report's is given up so that the
// report itself can be journaled.
TEST(till_reports, a_print_attempt_line_that_cannot_be_written) {
    for (const bool z : {false, true}) {
        SCOPED_TRACE(z ? "Z" : "X");
        ReportDay day({.next_z = 1, .bookkeeping = false});
        *day.data.fail_journal_event_type = z ? "Z_REPORT_PRINT_ATTEMPT" : "X_REPORT_PRINT_ATTEMPT";
        const auto outcome = press(day.till, z ? code::kZReport : code::kXReport);
        ASSERT_TRUE(result_of(outcome).printed_layout);
        EXPECT_EQ(day.printed->size(), 1u);
        EXPECT_EQ(day.till.journal.pending().has_value(), !z);
        EXPECT_EQ(day.types(1), (Types{z ? "Z_REPORT" : "X_REPORT"}));
        EXPECT_EQ(day.till.journal.period_number(), z ? 2 : 1);
    }
}

// A journal that still waits for the operator takes no report line: the X
// report ends with its text, the Z report before it draws a number.
TEST(till_reports, a_waiting_journal_stops_a_report_before_anything_is_printed) {
    const std::string refusal =
        "record() called while a previous event still needs a retry()/queue_decision() call";
    struct Row {
        const char* name;
        bool z;
        bool terminal_line_fails;  // else an earlier question is open
    };
    for (const Row row :
         {Row{"X, the terminal's line fails", false, true}, Row{"Z, the terminal's line fails", true, true},
          Row{"X, a question open", false, false}, Row{"Z, a question open", true, false}}) {
        SCOPED_TRACE(row.name);
        ReportDay day({.next_z = 4});
        day.terminal->report_script = {testing_support::sample_terminal_report()};
        if (row.terminal_line_fails) {
            *day.data.fail_journal_event_type = "CARD_TERMINAL_REPORT";
        } else {
            testing_support::open_journal_question(day.data, day.till);
        }
        const auto outcome = row.z ? day.till.z_report() : day.till.x_report();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message, refusal);
        EXPECT_TRUE(day.printed->empty());
        EXPECT_FALSE(day.till.pending_z_report_print);
        // The terminal's Z report closes its own day: not asked while the till cannot follow.
        const bool asked = row.terminal_line_fails || !row.z;
        EXPECT_EQ(day.calls->reports.size(), asked ? 1u : 0u);
        EXPECT_EQ(testing_support::stored_counters(day.data), "4|0\n");
        *day.data.fail_journal_event_type = "";
        EXPECT_TRUE(day.types(4).empty());
    }
}

TEST(till_reports, a_counter_store_that_cannot_be_read_ends_the_report) {
    for (const bool z : {false, true}) {
        SCOPED_TRACE(z ? "Z" : "X");
        ReportDay day({.next_z = 1});
        ASSERT_TRUE(day.till.counters.connection().exec("DROP TABLE till_counters"));
        const auto outcome = z ? day.till.z_report() : day.till.x_report();
        ASSERT_FALSE(outcome);
        EXPECT_NE(outcome.error().message.find("till_counters"), std::string::npos)
            << outcome.error().message;
        EXPECT_TRUE(day.printed->empty());
        EXPECT_TRUE(day.types(1).empty());
    }
}

}  // namespace
