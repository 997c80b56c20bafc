#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/till.hpp"
#include "src/voucher_files.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/till/payment_flow.hpp"
#include "tests/till/report_day.hpp"

namespace {

using namespace tovarn;
using journal::JournalOutcome;
using testing_support::error_of;
using testing_support::journal_events;
using testing_support::press;
using testing_support::ReportDay;
using testing_support::result_of;
using testing_support::stored_counters;
using testing_support::TempDir;
namespace code = till::code;
namespace fs = std::filesystem;

using Types = std::vector<std::string>;

// The check of an SIE file that knows nothing of our code.
int sie_check(const fs::path& file) {
    const std::string command =
        std::string("bash '") + VEXO_SOURCE_DIR + "/tests/tools/sie_check.sh' '" + file.string() + "'";
    return std::system(command.c_str());
}

TEST(till_period_close, a_printed_z_report_closes_the_period) {
    ReportDay day({.next_z = 12, .carry_over = true});
    day.terminal->report_script = {testing_support::sample_terminal_report()};
    ASSERT_EQ(error_of(testing_support::type(day.till, "50000")), "");
    ASSERT_EQ(error_of(press(day.till, code::kChangeFund)), "");
    day.till.change_fund_layout.reset();  // printed after the command
    day.sell("2500");

    const auto outcome = press(day.till, code::kZReport);
    const till::TillResult& result = result_of(outcome);
    ASSERT_TRUE(result.printed_layout);
    EXPECT_TRUE(result.printed_layout->is_z);
    EXPECT_EQ(result.printed_layout->number, 12);
    EXPECT_EQ(result.journal_outcome->outcome, JournalOutcome::Written);
    EXPECT_FALSE(result.bookkeeping_log);
    EXPECT_FALSE(result.message);
    EXPECT_EQ(day.printed->size(), 1u);
    EXPECT_EQ(day.calls->day_ends, 1);

    const Types closed = day.types(12);
    EXPECT_EQ(Types(closed.end() - 4, closed.end()),
              (Types{"RECEIPT_DISTRIBUTION", "CARD_TERMINAL_REPORT", "Z_REPORT_PRINT_ATTEMPT", "Z_REPORT"}));
    const auto z = journal_events(day.data, 12).back();
    EXPECT_EQ(z["z_report_sequence_number"], 12);
    EXPECT_EQ(z["total_sales_minor"], 2500);
    EXPECT_EQ(z["grand_total_sales_minor"], 2500);
    EXPECT_EQ(z["change_fund_minor"], 50000);
    const auto next = journal_events(day.data, 13);
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0]["event_type"], "BOOKKEEPING_VOUCHER");
    EXPECT_EQ(next[0]["event_id"], 1);
    EXPECT_EQ(next[0]["success"], true);
    EXPECT_EQ(next[0]["series"], "Z");
    EXPECT_EQ(next[0]["number"], 12);
    EXPECT_EQ(next[0]["sie_file"], "voucher_z000012.si");
    EXPECT_EQ(next[0]["imbalance_minor"], 0);
    EXPECT_FALSE(next[0]["lines"].empty());
    EXPECT_EQ(next[1]["event_type"], "CHANGE_FUND_REGISTERED");
    EXPECT_EQ(next[1]["change_fund_minor"], 50000);
    EXPECT_EQ(next[1]["carried_from_z"], 12);

    // The voucher: its SIE file beside the journal, and what the till program exports.
    const fs::path journal_dir = day.data.paths().journal_dir;
    const fs::path sie = journal_dir / "voucher_z000012.si";
    ASSERT_TRUE(fs::exists(sie));
    EXPECT_EQ(sie_check(sie), 0);
    ASSERT_TRUE(day.till.pending_voucher);
    EXPECT_EQ(day.till.pending_voucher->sie_data, TempDir::read(sie));
    EXPECT_EQ(day.till.pending_voucher->pdf_path, journal_dir / "voucher_z000012.pdf");
    EXPECT_EQ(day.till.pending_voucher->export_name, "kassa-1_voucher_z000012");
    EXPECT_FALSE(day.till.pending_voucher->voucher_layout.rows.empty());
    EXPECT_EQ(day.till.pending_voucher->report_layout, result.printed_layout->layout);

    // The period's figures are zero, the stored grand total has the day's sales.
    EXPECT_EQ(stored_counters(day.data), "13|2500\n");
    EXPECT_EQ(day.till.receipts_count, 0u);
    EXPECT_TRUE(day.till.payments_by_method.empty());
    EXPECT_TRUE(day.till.product_groups.at(1).accumulator.debits.empty());
    EXPECT_EQ(day.till.change_fund_minor, 50000);
    EXPECT_TRUE(day.till.change_fund_layout) << "the carried change fund has its slip";
    EXPECT_EQ(day.till.journal.period_number(), 13);

    // A till started again on the folder agrees.
    till::Till again = testing_support::make_till(day.data);
    EXPECT_EQ(again.journal.period_number(), 13);
    EXPECT_EQ(again.receipts_count, 0u);
    EXPECT_TRUE(again.payments_by_method.empty());
    EXPECT_TRUE(again.product_groups.at(1).accumulator.debits.empty());
    EXPECT_EQ(again.change_fund_minor, 50000);
    EXPECT_TRUE(again.chart_of_accounts.enabled);
}

TEST(till_period_close, an_x_report_after_the_close_sees_the_new_total) {
    ReportDay day({.next_z = 1, .bookkeeping = false});
    day.sell("2500");
    ASSERT_EQ(error_of(press(day.till, code::kZReport)), "");
    ASSERT_EQ(error_of(press(day.till, code::kXReport)), "");
    const auto x = journal_events(day.data, 2).front();
    ASSERT_EQ(x["event_type"], "X_REPORT");
    EXPECT_EQ(x["total_sales_minor"], 0);
    EXPECT_EQ(x["grand_total_sales_minor"], 2500);
    EXPECT_EQ(stored_counters(day.data), "2|2500\n");
}

// A group the setup program took out of the groups file while the period
// had sold on it: the restarted till counts those sales from what their
// journal lines carry, so X, Z, the grand total and the voucher keep them.
TEST(till_period_close, a_group_removed_during_the_period_keeps_its_sales) {
    namespace keys = testing_support::sale_keys;
    ReportDay day({.next_z = 12});
    ASSERT_EQ(error_of(testing_support::type(day.till, "1500")), "");
    ASSERT_EQ(error_of(press(day.till, keys::kService)), "");  // Tjänster, 25 %, a service
    ASSERT_EQ(error_of(testing_support::type(day.till, "1000")), "");
    ASSERT_EQ(error_of(press(day.till, keys::kFood)), "");  // Livsmedel, 12 %
    ASSERT_EQ(error_of(press(day.till, code::kCash)), "");
    day.data.write_config("extended_product_groups.json",
                          R"({"groups": [{"number": 1, "name": "Livsmedel", "vat_rate_index": 2}]})");

    till::Till again = testing_support::make_till(day.data);
    ASSERT_FALSE(again.product_groups.contains(2));
    const auto last = [&](std::int64_t period, const char* type) {
        auto events = journal_events(day.data, period);
        const auto found = std::find_if(events.rbegin(), events.rend(),
                                        [&](const auto& event) { return event["event_type"] == type; });
        return found == events.rend() ? nlohmann::json() : *found;
    };
    ASSERT_EQ(error_of(press(again, code::kXReport)), "");
    const auto x = last(12, "X_REPORT");
    EXPECT_EQ(x["total_sales_minor"], 2500);
    EXPECT_EQ(x["sales_by_payment_method_minor"]["CASH"], 2500);
    EXPECT_EQ(x["items_sold_count"], 1);
    EXPECT_EQ(x["services_sold_count"], 1);
    EXPECT_EQ(x["vat_by_rate"], nlohmann::json::parse(R"([{"vat_rate":0.12,"vat_minor":107,"net_minor":893},)"
                                                      R"({"vat_rate":0.25,"vat_minor":300,"net_minor":1200}])"));
    EXPECT_EQ(x["sales_by_group_and_rate"].size(), 2u);

    ASSERT_EQ(error_of(press(again, code::kZReport)), "");
    const auto z = last(12, "Z_REPORT");
    EXPECT_EQ(z["total_sales_minor"], 2500);
    EXPECT_EQ(z["grand_total_sales_minor"], 2500);
    EXPECT_EQ(stored_counters(day.data), "13|2500\n");
    const auto voucher = last(13, "BOOKKEEPING_VOUCHER");
    EXPECT_EQ(voucher["imbalance_minor"], 0);
    EXPECT_EQ(voucher["text"], "Dagsrapport Z12, Kassa 1");

    // The next period starts without them.
    ASSERT_EQ(error_of(press(again, code::kXReport)), "");
    EXPECT_EQ(last(13, "X_REPORT")["total_sales_minor"], 0);
}

TEST(till_period_close, slugs) {
    const struct {
        const char* text;
        const char* slug;
    } rows[] = {
        {"Kassa 1", "kassa-1"},
        {"Åäö!", ""},
        {"  Kassa--2  ", "kassa-2"},
        {"../x", "x"},
        {"", ""},
        {"Z", "z"},
        {"a/b\\c", "a-b-c"},
        {"Kök 3", "k-k-3"},
        {"ABC123xyz", "abc123xyz"},
        {"-.-", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(voucher_files::slug(row.text), row.slug) << row.text;
}

// The names a voucher goes by, from the register designation and the chart's series.
TEST(till_period_close, voucher_files_are_named_inside_the_journal_folder) {
    const struct {
        const char* designation;
        const char* series;
        const char* file;
        const char* export_name;
    } rows[] = {
        {"Kassa 1", "Z", "voucher_z000012", "kassa-1_voucher_z000012"},
        {"Åäö!", "Z", "voucher_z000012", "kassa_voucher_z000012"},
        {"Kassa 1", "../x", "voucher_x000012", "kassa-1_voucher_x000012"},
        {"Kassa 1", "", "voucher_000012", "kassa-1_voucher_000012"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.designation) + " / " + row.series);
        ReportDay day({.next_z = 12, .series = row.series, .register_designation = row.designation});
        day.sell("1000");
        ASSERT_EQ(error_of(press(day.till, code::kZReport)), "");
        const fs::path journal_dir = day.data.paths().journal_dir;
        EXPECT_TRUE(fs::exists(journal_dir / (std::string(row.file) + ".si")));
        ASSERT_TRUE(day.till.pending_voucher);
        EXPECT_EQ(day.till.pending_voucher->pdf_path, journal_dir / (std::string(row.file) + ".pdf"));
        EXPECT_EQ(day.till.pending_voucher->export_name, row.export_name);
        // Only the journal files and the one SIE file are in the folder; nothing went beside it.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(journal_dir))
            names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"journal_z000012.ndjson", "journal_z000013.ndjson",
                                                   std::string(row.file) + ".si"}));
        EXPECT_EQ(journal_events(day.data, 13).front()["series"], row.series)
            << "the journal keeps the series";
    }
}

// What becomes of the bookkeeping when the chart is off or the voucher goes
// wrong; the period closes every time.
TEST(till_period_close, bookkeeping_outcomes) {
    struct Row {
        const char* name;
        bool bookkeeping;
        std::function<void(ReportDay&)> setup;
        std::optional<std::string> message;  // the bookkeeping message; {journal} is the journal folder
        std::optional<bool> journaled;       // BOOKKEEPING_VOUCHER's success, none: no event
        bool pending_voucher;
        bool sie_file;
    };
    const std::vector<Row> rows = {
        {"bookkeeping off", false, nullptr, std::nullopt, std::nullopt, false, false},
        {"balanced", true, nullptr, std::nullopt, true, true, true},
        {"short by 1:50", true, [](ReportDay& d) { d.till.payments_by_method["CASH"] -= 150; },
         "Bokföringsordern har en differens på -1:50 - se konto 2999", true, true, true},
        {"over by 0:05", true, [](ReportDay& d) { d.till.payments_by_method["CASH"] += 5; },
         "Bokföringsordern har en differens på 0:05 - se konto 2999", true, true, true},
        {"a payment method without an account", true,
         [](ReportDay& d) { d.till.chart_of_accounts.payment_methods.erase("CASH"); },
         "Bokföringsordern kunde inte skapas: betalmedlet \"CASH\" saknar konto i kontoplanen", false, false,
         false},
        {"a folder where the SIE file goes", true,
         [](ReportDay& d) {
             fs::create_directories(d.data.paths().journal_dir / "voucher_z000012.si" / "x");
         },
         "SIE-filen kunde inte skrivas: {journal}/voucher_z000012.si: Is a directory", false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReportDay day({.next_z = 12, .bookkeeping = row.bookkeeping});
        day.sell("2500");
        if (row.setup) row.setup(day);
        const auto outcome = press(day.till, code::kZReport);
        const till::TillResult& result = result_of(outcome);
        std::optional<std::string> message = row.message;
        if (message) {
            if (const auto at = message->find("{journal}"); at != std::string::npos)
                message->replace(at, 9, day.data.paths().journal_dir.string());
        }
        EXPECT_EQ(result.bookkeeping_log, message);
        const auto next = journal_events(day.data, 13);
        const bool has_event = !next.empty() && next.front()["event_type"] == "BOOKKEEPING_VOUCHER";
        EXPECT_EQ(has_event, row.journaled.has_value());
        if (has_event) {
            EXPECT_EQ(next.front()["success"], *row.journaled);
            EXPECT_EQ(next.front().contains("error"), !*row.journaled);
        }
        EXPECT_EQ(day.till.pending_voucher.has_value(), row.pending_voucher);
        EXPECT_EQ(fs::is_regular_file(day.data.paths().journal_dir / "voucher_z000012.si"), row.sie_file);
        if (row.pending_voucher) {
            EXPECT_FALSE(day.till.pending_voucher->sie_data.empty());
        }
        // The period closed all the same.
        EXPECT_EQ(day.till.receipts_count, 0u);
        EXPECT_EQ(stored_counters(day.data), "13|2500\n");
    }
}

TEST(till_period_close, a_voucher_file_that_leads_out_of_the_journal_folder_is_not_written) {
    ReportDay day({.next_z = 12});
    day.sell("2500");
    const fs::path outside = day.data.dir().write("elsewhere/ledger.si", "the shop's own file");
    const fs::path journal_dir = day.data.paths().journal_dir;
    fs::create_symlink(outside, journal_dir / "voucher_z000012.si");
    const auto outcome = press(day.till, code::kZReport);
    ASSERT_TRUE(result_of(outcome).bookkeeping_log);
    EXPECT_EQ(*result_of(outcome).bookkeeping_log,
              "SIE-filen kunde inte skrivas: " + (journal_dir / "voucher_z000012.si").string() +
                  ": ligger inte i journalmappen " + journal_dir.string());
    EXPECT_EQ(TempDir::read(outside), "the shop's own file");
    EXPECT_TRUE(fs::is_symlink(journal_dir / "voucher_z000012.si"));
    ASSERT_TRUE(day.till.pending_voucher) << "the SIE still reaches the export archive";
    EXPECT_FALSE(day.till.pending_voucher->sie_data.empty());
    EXPECT_EQ(journal_events(day.data, 13).front()["success"], false);
}

TEST(till_period_close, a_grand_total_that_cannot_be_raised_is_asked_about_and_the_period_still_closes) {
    ReportDay day({.next_z = 3, .bookkeeping = false});
    day.sell("2500");
    ASSERT_TRUE(day.till.counters.connection().exec(
        "CREATE TRIGGER no_total BEFORE UPDATE OF grand_total_sales_minor ON till_counters "
        "BEGIN SELECT RAISE(ABORT, 'grand total locked'); END"));
    testing::internal::CaptureStderr();
    const auto outcome = press(day.till, code::kZReport);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string warning = "Grand total kunde inte höjas till 2500 öre: ";
    ASSERT_TRUE(result_of(outcome).message);
    EXPECT_TRUE(result_of(outcome).message->starts_with(warning)) << *result_of(outcome).message;
    EXPECT_NE(result_of(outcome).message->find("grand total locked"), std::string::npos);
    EXPECT_NE(err.find(warning), std::string::npos) << err;
    EXPECT_EQ(stored_counters(day.data), "4|0\n");
    EXPECT_EQ(day.till.pending_grand_total_minor, 2500);
    EXPECT_EQ(day.till.receipts_count, 0u);
    EXPECT_TRUE(day.till.payments_by_method.empty());
    EXPECT_EQ(day.till.journal.period_number(), 4);
}

// The program stopped after the Z report's line was written but before the
// grand total was raised (here the counter refuses instead, which leaves the
// same files): the next start raises it to the total the report printed.
TEST(till_period_close, a_start_after_a_close_cut_short_catches_up_the_grand_total) {
    ReportDay day({.next_z = 3});
    day.sell("2500");
    ASSERT_TRUE(day.till.counters.connection().exec(
        "CREATE TRIGGER no_total BEFORE UPDATE OF grand_total_sales_minor ON till_counters "
        "BEGIN SELECT RAISE(ABORT, 'grand total locked'); END"));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(press(day.till, code::kZReport));
    (void)testing::internal::GetCapturedStderr();
    ASSERT_TRUE(day.till.counters.connection().exec("DROP TRIGGER no_total"));
    ASSERT_EQ(stored_counters(day.data), "4|0\n");
    ASSERT_EQ(day.types(4).front(), "BOOKKEEPING_VOUCHER") << "the new period's file is there too";

    testing::internal::CaptureStderr();
    till::Till again = testing_support::make_till(day.data);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Grand total höjd från 0 till 2500 öre enligt Z-rapport 3 i journalen\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(stored_counters(day.data), "4|2500\n");
    EXPECT_EQ(again.journal.period_number(), 4);
    EXPECT_EQ(again.receipts_count, 0u);

    // Caught up, or closed in full: a start leaves the total as it is.
    testing::internal::CaptureStderr();
    { till::Till third = testing_support::make_till(day.data); }
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Grand total"), std::string::npos) << err;
    EXPECT_EQ(stored_counters(day.data), "4|2500\n");
}

// The program stopped while the Z report's line was being written: the head
// of the line is in the file, the report was never closed, and the period
// goes on with its sales when the till starts again.
TEST(till_period_close, a_z_report_line_cut_off_by_a_crash_closes_nothing) {
    ReportDay day({.next_z = 3, .bookkeeping = false});
    day.sell("2500");
    ASSERT_EQ(*day.till.counters.take_z_report_number(), 3);
    const fs::path period_file = day.data.paths().journal_dir / "journal_z000003.ndjson";
    const std::string head =
        R"({"event_id":99,"event_type":"Z_REPORT","timestamp":"2026-03-05T14:07:09","compa)";
    ASSERT_TRUE(fs::is_regular_file(period_file));
    {
        std::ofstream out(period_file, std::ios::app | std::ios::binary);
        out << head;
    }

    till::Till again = testing_support::make_till(day.data);
    EXPECT_EQ(again.journal.period_number(), 3);
    EXPECT_EQ(again.receipts_count, 1u);
    const auto& sales = again.product_groups.at(1).accumulator.debits;
    ASSERT_EQ(sales.size(), 1u);
    EXPECT_EQ(sales.begin()->second, 2500);
    EXPECT_EQ(stored_counters(day.data), "4|0\n");
}

// A Z report whose printout failed waits for Yes or No; its number is used either way.
TEST(till_period_close, a_failed_z_printout_waits_for_the_operator) {
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes with the printer back" : "No");
        ReportDay day({.next_z = 12, .bookkeeping = false});
        day.sell("2500");
        *day.printer_works = false;
        const auto failed = press(day.till, code::kZReport);
        EXPECT_TRUE(result_of(failed).z_report_print_pending);
        EXPECT_FALSE(result_of(failed).printed_layout);
        ASSERT_TRUE(day.till.pending_z_report_print);
        EXPECT_EQ(day.till.pending_z_report_print->z_number, 12u);
        EXPECT_EQ(stored_counters(day.data), "13|0\n");
        EXPECT_EQ(day.till.receipts_count, 1u);

        // Another Z report meanwhile draws no number and asks the terminal nothing.
        const auto again = day.till.z_report();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message, "Z-rapportens utskrift väntar på Ja eller Nej - svara först");
        EXPECT_EQ(stored_counters(day.data), "13|0\n");
        EXPECT_EQ(day.calls->reports.size(), 1u);

        *day.printer_works = true;
        const auto answered = press(day.till, yes ? code::kYes : code::kNo);
        ASSERT_TRUE(answered);
        EXPECT_FALSE(day.till.pending_z_report_print);
        const Types types = day.types(12);
        const auto events = journal_events(day.data, 12);
        std::vector<bool> attempts;
        for (const auto& e : events) {
            if (e["event_type"] == "Z_REPORT_PRINT_ATTEMPT") {
                EXPECT_EQ(e["z_report_number"], 12);
                attempts.push_back(e["success"]);
            }
        }
        if (yes) {
            EXPECT_EQ(attempts, (std::vector<bool>{false, true}));
            EXPECT_EQ(types.back(), "Z_REPORT");
            EXPECT_EQ(day.till.receipts_count, 0u);
            EXPECT_EQ(stored_counters(day.data), "13|2500\n");
            EXPECT_EQ(day.calls->day_ends, 1);
            continue;
        }
        // The No is an attempt too, a failed one.
        EXPECT_EQ(attempts, (std::vector<bool>{false, false}));
        EXPECT_EQ(std::count(types.begin(), types.end(), "Z_REPORT"), 0);
        EXPECT_EQ(day.till.receipts_count, 1u);
        EXPECT_FALSE(day.till.print_sink.has_pending());
        EXPECT_EQ(day.calls->day_ends, 0);

        // The next Z report gets the next number and closes the period.
        const auto next = press(day.till, code::kZReport);
        ASSERT_TRUE(result_of(next).printed_layout);
        EXPECT_EQ(result_of(next).printed_layout->number, 13);
        EXPECT_EQ(journal_events(day.data, 12).back()["z_report_sequence_number"], 13);
        EXPECT_EQ(stored_counters(day.data), "14|2500\n");
        EXPECT_EQ(day.till.journal.period_number(), 14);
    }
}

TEST(till_period_close, a_z_report_held_back_by_its_journal_write_closes_once_written) {
    ReportDay day({.next_z = 12, .carry_over = true});
    ASSERT_EQ(error_of(press(day.till, code::kChangeFund)), "");
    day.sell("2500");
    *day.data.fail_journal_event_type = "Z_REPORT";
    const auto held = press(day.till, code::kZReport);
    EXPECT_EQ(result_of(held).journal_outcome->outcome, JournalOutcome::RetryDecisionNeeded);
    ASSERT_TRUE(day.till.pending_action);
    EXPECT_TRUE(std::holds_alternative<till::PendingAction::ZReport>(day.till.pending_action->value));
    EXPECT_EQ(day.till.receipts_count, 1u);
    EXPECT_EQ(day.calls->day_ends, 0);
    EXPECT_EQ(day.printed->size(), 1u);

    *day.data.fail_journal_event_type = "";
    const auto applied = press(day.till, code::kYes);
    ASSERT_TRUE(result_of(applied).printed_layout);
    EXPECT_TRUE(result_of(applied).printed_layout->is_z);
    EXPECT_EQ(day.till.receipts_count, 0u);
    EXPECT_EQ(day.calls->day_ends, 1);
    EXPECT_EQ(day.printed->size(), 1u) << "printed once, before the journal write";
    EXPECT_TRUE(day.till.pending_voucher);
    EXPECT_EQ(day.types(12).back(), "Z_REPORT");
    EXPECT_EQ(day.types(13), (Types{"BOOKKEEPING_VOUCHER", "CHANGE_FUND_REGISTERED"}));
}

TEST(till_period_close, a_refused_z_report_line_is_neither_applied_nor_kept) {
    ReportDay day({.next_z = 12, .bookkeeping = false});
    day.sell("2500");
    *day.printer_works = false;
    ASSERT_EQ(error_of(press(day.till, code::kZReport)), "");
    testing_support::open_journal_question(day.data, day.till);
    *day.printer_works = true;
    const auto answered = press(day.till, code::kYes);
    ASSERT_TRUE(result_of(answered).message);
    EXPECT_EQ(*result_of(answered).message,
              "record() called while a previous event still needs a retry()/queue_decision() call");
    EXPECT_FALSE(day.till.pending_z_report_print);
    EXPECT_FALSE(day.till.pending_action);
    EXPECT_EQ(day.till.receipts_count, 1u);
    EXPECT_EQ(stored_counters(day.data), "13|0\n");
}

TEST(till_period_close, the_change_fund_carry_over) {
    struct Row {
        const char* name;
        bool carry_over;
        const char* failing_type;
        std::optional<std::int64_t> fund_after;
        JournalOutcome outcome;
    };
    const std::vector<Row> rows = {
        {"carried", true, "", 70000, JournalOutcome::Written},
        {"not carried", false, "", std::nullopt, JournalOutcome::Written},
        {"its line fails", true, "CHANGE_FUND_REGISTERED", std::nullopt, JournalOutcome::RetryDecisionNeeded},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReportDay day({.next_z = 5, .bookkeeping = false, .carry_over = row.carry_over});
        ASSERT_EQ(error_of(testing_support::type(day.till, "70000")), "");
        ASSERT_EQ(error_of(press(day.till, code::kChangeFund)), "");
        day.till.change_fund_layout.reset();
        *day.data.fail_journal_event_type = row.failing_type;
        const auto outcome = press(day.till, code::kZReport);
        EXPECT_EQ(result_of(outcome).journal_outcome->outcome, row.outcome);
        EXPECT_EQ(day.till.change_fund_minor, row.fund_after);
        EXPECT_EQ(day.till.change_fund_layout.has_value(), row.fund_after.has_value());
        if (row.outcome == JournalOutcome::RetryDecisionNeeded) {
            ASSERT_TRUE(day.till.pending_action);
            const auto& fund = std::get<till::PendingAction::ChangeFund>(day.till.pending_action->value);
            EXPECT_EQ(fund.amount_minor, 70000);
            EXPECT_EQ(fund.carried_from_z, 5u);
            *day.data.fail_journal_event_type = "";
            ASSERT_TRUE(press(day.till, code::kYes));
            EXPECT_EQ(day.till.change_fund_minor, 70000);
        }
        const Types next = day.types(6);
        EXPECT_EQ(next.size(), row.carry_over ? 1u : 0u);
    }
}

TEST(till_period_close, a_terminal_that_cannot_close_its_day_is_only_logged) {
    ReportDay day({.next_z = 1, .bookkeeping = false});
    day.terminal->day_end_script = {std::string("terminalen är upptagen")};
    testing::internal::CaptureStderr();
    const auto outcome = press(day.till, code::kZReport);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(result_of(outcome).message);
    EXPECT_TRUE(result_of(outcome).printed_layout);
    EXPECT_NE(err.find("[Kort] terminalens dagsavslut: terminalen är upptagen\n"), std::string::npos) << err;
    EXPECT_EQ(day.calls->day_ends, 1);
}

}  // namespace
