// The till's money and tax records against a careless operator, a careless
// setup edit and a failing machine: whatever happens, the receipt the control
// unit registered is the one booked, the grand total never falls and no
// number is handed out twice.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <variant>
#include <string>
#include <vector>

#include "src/bookkeeping.hpp"
#include "src/till.hpp"
#include "src/voucher_files.hpp"
#include "tests/till/control_unit_fakes.hpp"
#include "tests/till/make_till.hpp"
#include "tests/till/payment_flow.hpp"
#include "tests/till/report_day.hpp"
#include "tests/till/sale_support.hpp"

namespace {

using namespace tovarn;
using testing_support::expect_restart_agrees;
using testing_support::journal_events;
using testing_support::message_of;
using testing_support::OpenReceipt;
using testing_support::press;
using testing_support::ReportDay;
using testing_support::result_of;
using testing_support::stored_counters;
using testing_support::type;
namespace code = till::code;

namespace fs = std::filesystem;

constexpr std::uint32_t kVoidKey = 5004;

// The grand total of sales each Z report printed, from period `first` on.
std::vector<std::int64_t> printed_grand_totals(testing_support::TillDataDir& data, std::int64_t first,
                                               std::int64_t last) {
    std::vector<std::int64_t> totals;
    for (std::int64_t period = first; period <= last; ++period) {
        for (const auto& event : journal_events(data, period)) {
            if (event["event_type"] == "Z_REPORT") totals.push_back(event["grand_total_sales_minor"]);
        }
    }
    return totals;
}

constexpr const char* kLockGrandTotal =
    "CREATE TRIGGER full_disk BEFORE UPDATE OF grand_total_sales_minor ON till_counters "
    "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END";

// Receipt 2500 + 5000 paid in cash while the control unit does not answer:
// no key may change the lines the PAYMENT line already stands for.
TEST(fiscal_faults, lines_of_a_paid_receipt_stay_while_the_control_unit_question_is_open) {
    OpenReceipt s;
    s.till.key_bindings.bindings = {testing_support::bind(kVoidKey, key_bindings::BoundFunction::VoidLine)};
    const auto unit = testing_support::install_verifier(s.till, {std::string("timed out")});
    ASSERT_EQ(message_of(press(s.till, code::kCash)), "timed out");
    ASSERT_TRUE(s.till.pending_control_unit_decision);

    const std::string question = "Kontrollenheten väntar på Ja eller Nej - svara först";
    EXPECT_EQ(message_of(press(s.till, kVoidKey)), question);
    s.till.selected_line_event_id = s.till.receipt.lines.back().event_id;
    EXPECT_EQ(message_of(press(s.till, kVoidKey)), question);
    const auto removed = s.till.remove_line(*s.till.receipt.lines.back().event_id);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message, question);
    s.till.buffer = "100";
    const auto added = s.till.register_line(1);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message, question);
    EXPECT_EQ(s.till.receipt.lines.size(), 2u);

    ASSERT_TRUE(press(s.till, code::kYes));
    ASSERT_EQ(unit->requests.size(), 2u);
    EXPECT_EQ(unit->requests.back().total_minor, 7500);
    std::int64_t paid = 0;
    for (const auto& event : journal_events(s.data)) {
        if (event["event_type"] == "PAYMENT") paid += event["amount_minor"].get<std::int64_t>();
        EXPECT_NE(event["event_type"], "LINE_CORRECTED");
    }
    EXPECT_EQ(paid, 7500);
    EXPECT_EQ(s.till.payments_by_method, (std::map<std::string, std::int64_t>{{"CASH", 7500}}));
    expect_restart_agrees(s.data, s.till);
}

// A Z close on a full disk: the Z line holds 5000, counters.db stays at
// 2500. The operator is asked to try again, and whatever is answered, no
// later Z report prints less than 5000, before or after a restart.
TEST(fiscal_faults, the_grand_total_never_falls_when_a_z_close_cannot_store_it) {
    ReportDay day({.next_z = 3, .bookkeeping = false});
    day.sell("2500");
    ASSERT_TRUE(result_of(press(day.till, code::kZReport)).printed_layout);
    day.sell("2500");
    ASSERT_TRUE(day.till.counters.connection().exec(kLockGrandTotal));
    testing::internal::CaptureStderr();
    const auto closed = press(day.till, code::kZReport);
    (void)testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result_of(closed).message);
    EXPECT_TRUE(result_of(closed).message->starts_with("Grand total kunde inte höjas till 5000 öre: "))
        << *result_of(closed).message;
    EXPECT_EQ(day.till.pending_grand_total_minor, 5000);
    const till::DisplaySnapshot shown = day.till.display_snapshot();
    const auto* asked = std::get_if<till::DisplayMode::AwaitingConfirmation>(&shown.mode.value);
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->question, "Grand total kunde inte sparas - försök igen? (Ja/Nej)");
    EXPECT_EQ(message_of(press(day.till, code::kZReport)), "Grand total väntar på Ja eller Nej - svara först");

    // Still full: asked again. No leaves it to the next Z report.
    testing::internal::CaptureStderr();
    EXPECT_NE(message_of(press(day.till, code::kYes)), "");
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(day.till.pending_grand_total_minor, 5000);
    ASSERT_TRUE(press(day.till, code::kNo));
    EXPECT_FALSE(day.till.pending_grand_total_minor);
    EXPECT_EQ(stored_counters(day.data), "5|2500\n");

    // The disk is still full at the next Z report: it prints 5000 all the same.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(result_of(press(day.till, code::kZReport)).printed_layout);
    (void)testing::internal::GetCapturedStderr();
    ASSERT_TRUE(day.till.counters.connection().exec("DROP TRIGGER full_disk"));
    (void)press(day.till, code::kNo);

    testing::internal::CaptureStderr();
    till::Till again = testing_support::make_till(day.data);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Grand total höjd från 2500 till 5000 öre"), std::string::npos) << said;
    EXPECT_EQ(stored_counters(day.data), "6|5000\n");
    EXPECT_EQ(printed_grand_totals(day.data, 3, 5), (std::vector<std::int64_t>{2500, 5000, 5000}));
}

// A Z close whose update fails, then Yes once the disk has room: stored.
TEST(fiscal_faults, yes_stores_the_grand_total_once_the_disk_has_room) {
    ReportDay day({.next_z = 3, .bookkeeping = false});
    day.sell("2500");
    ASSERT_TRUE(day.till.counters.connection().exec(kLockGrandTotal));
    testing::internal::CaptureStderr();
    (void)press(day.till, code::kZReport);
    (void)testing::internal::GetCapturedStderr();
    ASSERT_TRUE(day.till.counters.connection().exec("DROP TRIGGER full_disk"));
    const auto yes = press(day.till, code::kYes);
    ASSERT_TRUE(yes);
    EXPECT_FALSE(day.till.pending_grand_total_minor);
    EXPECT_EQ(stored_counters(day.data), "4|2500\n");
}

// A Z report whose line the operator let wait in memory (No, then Yes on a
// full disk) closes the period at once; counters.db must not store its
// grand total before the line is in the journal. Lost with the line in a
// crash, a stored total would count the reopened period twice; written, the
// line is what the next Z report takes the total from.
TEST(fiscal_faults, a_z_report_waiting_in_memory_counts_its_period_once) {
    struct Case {
        const char* name;
        bool crash;  // the till dies before the line is written
        std::vector<std::int64_t> printed;
    };
    const std::vector<Case> cases = {
        {"the line is lost: the period is closed again", true, {1500}},
        {"the line is written: the next report goes on from it", false, {1500, 4000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportDay day({.next_z = 3, .bookkeeping = false});
        day.sell("1500");
        *day.data.fail_journal_event_type = "Z_REPORT";
        testing::internal::CaptureStderr();
        (void)press(day.till, code::kZReport);
        ASSERT_TRUE(press(day.till, code::kNo));
        ASSERT_TRUE(press(day.till, code::kYes));
        (void)testing::internal::GetCapturedStderr();
        ASSERT_EQ(day.till.journal.queued_count(), 1u);
        EXPECT_EQ(stored_counters(day.data), "4|0\n");
        *day.data.fail_journal_event_type = "";

        if (c.crash) {
            testing::internal::CaptureStderr();
            till::Till restarted = testing_support::make_till(day.data);
            (void)testing::internal::GetCapturedStderr();
            ASSERT_TRUE(press(restarted, code::kZReport));
        } else {
            day.sell("2500");
            ASSERT_TRUE(press(day.till, code::kZReport));
        }
        EXPECT_EQ(printed_grand_totals(day.data, 3, 5), c.printed);
    }
}

// counters.db lost, or put back from an old copy: the next start takes no
// receipt or Z number already used and no grand total already passed.
TEST(fiscal_faults, counters_behind_the_journal_are_raised_at_start_up) {
    struct Case {
        const char* name;
        bool old_copy;
    };
    for (const Case c : {Case{"lost", false}, Case{"an old copy", true}}) {
        SCOPED_TRACE(c.name);
        ReportDay day({.next_z = 3, .bookkeeping = false});
        const fs::path db = day.data.paths().counters_db_path;
        const fs::path copy = day.data.dir().path() / "counters.old";
        fs::copy_file(db, copy);
        day.sell("2500");
        ASSERT_TRUE(result_of(press(day.till, code::kZReport)).printed_layout);
        day.sell("1000");
        day.sell("1000");  // receipt 3, in period 4
        const auto next_receipt = testing_support::next_receipt_number(day.till);
        ASSERT_EQ(next_receipt, 4);

        fs::remove(db);
        if (c.old_copy) fs::copy_file(copy, db);
        testing::internal::CaptureStderr();
        till::Till again = testing_support::make_till(day.data);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("Nästa kvittonummer höjt från 1 till 4 enligt journalen"), std::string::npos) << said;
        EXPECT_NE(said.find(c.old_copy ? "Nästa Z-nummer höjt från 3 till 4 enligt journalen"
                                       : "Nästa Z-nummer höjt från 1 till 4 enligt journalen"),
                  std::string::npos)
            << said;
        EXPECT_EQ(testing_support::next_receipt_number(again), next_receipt);
        EXPECT_EQ(stored_counters(day.data), "4|2500\n");
        EXPECT_EQ(again.journal.period_number(), 4);
        EXPECT_EQ(again.receipts_count, 2u);
    }
}

// A scanner line while the paid receipt waits for the receipt key closes it
// without paper, as a key would, and sells.
TEST(fiscal_faults, a_scanner_line_after_a_payment_closes_the_waiting_receipt_and_sells) {
    testing_support::Shop shop;
    (void)testing_support::install_verifier(shop.till);
    ASSERT_EQ(message_of(press(shop.till, testing_support::sale_keys::kCoffee)), "");
    ASSERT_EQ(message_of(press(shop.till, code::kCash)), "");
    ASSERT_TRUE(shop.till.pending_receipt_print);

    const auto sold = shop.till.device_event("scanner", "7310000000011");
    ASSERT_TRUE(sold) << sold.error().message;
    EXPECT_FALSE(shop.till.pending_receipt_print);
    ASSERT_EQ(shop.till.receipt.lines.size(), 1u);
    EXPECT_TRUE(shop.till.receipt.payments.empty());
    ASSERT_TRUE(*sold);
    EXPECT_EQ((*sold)->receipt_distribution.kind, till::ReceiptDistribution::Kind::Electronic);
    std::vector<std::string> types;
    for (const auto& event : journal_events(shop.data)) types.push_back(event["event_type"]);
    const std::vector<std::string> tail(types.end() - 2, types.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"RECEIPT_DISTRIBUTION", "LINE_ADDED"}));
}

// Products the register holds but the till cannot book right: a group it
// does not know (removed in the setup program) or a rate vat_rates.json does
// not have. Scanned, they are refused and nothing is journaled.
TEST(fiscal_faults, a_product_outside_the_groups_or_the_vat_rates_is_not_sold) {
    struct Case {
        const char* barcode;
        std::int32_t group;
        double vat_rate;
        std::string refusal;  // "" when it sells
    };
    const std::string rates = "(0.25, 0.12, 0.06, 0) - rätta varan i varuregistret";
    const std::vector<Case> cases = {
        {"400", 4, 0.25, "Okänd varugrupp 4"},
        {"2500", 1, 25, "Varan P2500 har momssatsen 25, som inte är någon av kassans momssatser " + rates},
        {"1e300", 1, 1e300, "Varan P1e300 har momssatsen 1e+300, som inte är någon av kassans momssatser " + rates},
        {"6", 1, 0.06, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.barcode);
        testing_support::Shop shop;
        product::Product p;
        p.sku = std::string("P") + c.barcode;
        p.name = "Vara";
        p.product_group_number = c.group;
        p.sale_price_minor = 1000;
        p.vat_rate = c.vat_rate;
        p.barcodes = {c.barcode};
        ASSERT_TRUE(shop.till.product_lookup->create(p));
        const auto sold = shop.till.device_event("scanner", c.barcode);
        EXPECT_EQ(testing_support::error_of(sold), c.refusal);
        EXPECT_EQ(shop.till.receipt.lines.size(), c.refusal.empty() ? 1u : 0u);
        EXPECT_EQ(fs::exists(shop.data.paths().journal_dir / journal::period_file_name(1)), c.refusal.empty());
    }
}

// A voucher whose sums would not fit 64 bits is refused, not booked wrapped
// round to a small or negative amount.
TEST(fiscal_faults, a_voucher_beyond_64_bits_is_refused) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* name;
        std::map<std::string, std::int64_t> payments;
        std::vector<report::GroupRateSales> rows;
    };
    const std::vector<Case> cases = {
        {"debit total of two accounts", {{"CASH", kMax}, {"CARD", 1}}, {}},
        {"money paid out at the smallest amount", {{"CASH", kMin}}, {}},
        {"net of a group's sales", {}, {{1, 0.25, kMax, -1, 0, 0}}},
        {"debit against credit", {{"CASH", kMax}}, {{1, 0.25, kMin + 1, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        report::XReportData day;
        day.sales_by_payment_method_minor = c.payments;
        day.sales_by_group_and_rate = c.rows;
        day.z_report_sequence_number = 4;
        day.produced_at = "2026-12-16T17:05:00";
        const auto voucher = bookkeeping::build_voucher(day, chart_of_accounts::ChartOfAccounts::bas_default());
        ASSERT_FALSE(voucher) << voucher->total_debit_minor() << " " << voucher->total_credit_minor();
        EXPECT_EQ(voucher.error(), "beloppen är för stora för ett verifikat");
    }
}

// The clock set back a day: receipt 2 would be dated before receipt 1. The
// operator sees why on the display, the log says so, and the sale goes on;
// a till started on a clock behind its journal says so at the first key.
TEST(fiscal_faults, a_clock_behind_the_journal_is_warned_about_and_the_sale_goes_on) {
    testing_support::Shop shop;
    ASSERT_EQ(message_of(press(shop.till, testing_support::sale_keys::kCoffee)), "");
    *shop.data.clock_moved = -std::chrono::hours(24);
    const std::string warning =
        "Klockan går efter: den visar 2026-03-04T14:07:09, journalens senaste tid är 2026-03-05T14:07:09 - ställ "
        "klockan";
    const auto expect_warned = [&](till::Till& till, const std::function<till::Outcome()>& sell) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(message_of(sell()), "");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(warning), std::string::npos) << said;
        const auto lines = till.display_snapshot().display_lines;
        ASSERT_FALSE(lines.empty());
        ASSERT_FALSE(lines.front().columns.empty());
        EXPECT_EQ(lines.front().columns.front().text, warning);
        EXPECT_EQ(lines.front().style, "warning");
    };
    {
        SCOPED_TRACE("after a restart");
        till::Till restarted = testing_support::make_till(shop.data);
        expect_warned(restarted, [&] { return restarted.device_event("scanner", "7310000000011"); });
        EXPECT_EQ(restarted.receipt.lines.size(), 2u);
    }
    SCOPED_TRACE("live");
    expect_warned(shop.till, [&] { return press(shop.till, testing_support::sale_keys::kCoffee); });
    EXPECT_EQ(shop.till.receipt.lines.size(), 2u);
    // Once the clock is right again the warning goes.
    *shop.data.clock_moved = std::chrono::seconds(0);
    (void)press(shop.till, testing_support::sale_keys::kCoffee);
    EXPECT_FALSE(shop.till.clock_warning);
}

// Killed after the Z report's line, before the voucher was made: the next
// start makes its SIE file and journal line from the Z report, and the
// voucher stays owed to the printer and the archive until each part has
// been answered, once.
TEST(fiscal_faults, a_z_close_cut_short_is_finished_from_the_journal_and_the_files) {
    ReportDay day({.next_z = 12});
    day.sell("2500");
    ASSERT_TRUE(result_of(press(day.till, code::kZReport)).printed_layout);
    ASSERT_TRUE(day.till.pending_voucher);
    const std::string sie = day.till.pending_voucher->sie_data;
    const fs::path journal_dir = day.data.paths().journal_dir;
    const fs::path sie_file = journal_dir / "voucher_z000012.si";
    ASSERT_EQ(testing_support::TempDir::read(sie_file), sie);

    // What a kill before the voucher leaves: the new period's file without
    // its voucher line, and no SIE file.
    fs::remove(sie_file);
    fs::remove(journal_dir / journal::period_file_name(13));
    testing::internal::CaptureStderr();
    till::Till again = testing_support::make_till(day.data);
    auto owed = again.voucher_backlog();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("verifikatet till Z-rapport 12 gjordes vid omstarten"), std::string::npos) << said;
    EXPECT_EQ(testing_support::TempDir::read(sie_file), sie);
    ASSERT_EQ(owed.size(), 1u);
    EXPECT_EQ(owed[0].sie_data, sie);
    EXPECT_EQ(owed[0].export_name, "kassa-1_voucher_z000012");
    EXPECT_EQ(owed[0].pdf_path, journal_dir / "voucher_z000012.pdf");
    EXPECT_FALSE(owed[0].voucher_layout.rows.empty());
    EXPECT_FALSE(owed[0].report_layout.rows.empty());
    std::vector<std::string> types;
    for (const auto& event : journal_events(day.data, 13)) types.push_back(event["event_type"]);
    EXPECT_EQ(std::count(types.begin(), types.end(), "BOOKKEEPING_VOUCHER"), 1);

    // Made once: a second start finds the file and the line.
    {
        till::Till third = testing_support::make_till(day.data);
        EXPECT_EQ(third.voucher_backlog().size(), 1u);
    }
    types.clear();
    for (const auto& event : journal_events(day.data, 13)) types.push_back(event["event_type"]);
    EXPECT_EQ(std::count(types.begin(), types.end(), "BOOKKEEPING_VOUCHER"), 1);

    // Owed until every part is answered.
    for (const auto part : voucher_files::kParts) {
        EXPECT_EQ(again.voucher_backlog().size(), 1u) << part;
        ASSERT_TRUE(voucher_files::mark_answered(journal_dir, "voucher_z000012", part));
    }
    EXPECT_TRUE(again.voucher_backlog().empty());
}

}  // namespace
