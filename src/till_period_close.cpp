// The Z report's close of the period, once its record is in the journal: the
// bookkeeping voucher with its SIE file, the grand total, the figures back to
// zero and the change fund carried into the new period.

#include <algorithm>
#include <iostream>
#include <utility>

#include <fmt/format.h>

#include "base/src/checked_math.hpp"
#include "base/src/file_io.hpp"
#include "src/bookkeeping.hpp"
#include "src/journal_fields.hpp"
#include "src/receipt_layout/rapport.hpp"
#include "src/receipt_layout/verifikation.hpp"
#include "src/receipt_layout_rows.hpp"
#include "src/sie.hpp"
#include "src/till.hpp"
#include "src/till_journal_gate.hpp"
#include "src/voucher_files.hpp"

namespace tovarn::till {
namespace {

using journal::JournalEventType;

nlohmann::ordered_json voucher_lines(const std::vector<bookkeeping::VoucherLine>& lines) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& line : lines) {
        out.push_back({{"account", line.account},
                       {"debit_minor", line.debit_minor},
                       {"credit_minor", line.credit_minor},
                       {"text", line.text}});
    }
    return out;
}

// Writes the voucher's SIE file into the journal folder; the text of what
// went wrong otherwise.
std::optional<std::string> write_local_sie(const std::filesystem::path& journal_dir,
                                           const voucher_files::LocalFiles& files, std::string_view sie) {
    for (const auto* path : {&files.sie, &files.pdf}) {
        if (auto inside = voucher_files::check_inside(journal_dir, *path); !inside) return inside.error();
    }
    if (auto written = base::write_file_atomic(files.sie, sie); !written) return written.error().message;
    return std::nullopt;
}

}  // namespace

// Books the closed period: journals the voucher, writes its SIE file and
// leaves it for the till program to print and export. Gives the
// bookkeeping message, if there is one.
std::optional<std::string> Till::make_voucher(const report::XReportData& data,
                                              const receipt_layout::ReceiptLayout& report_layout) {
    journal::JournalEvent event;
    event.event_type = JournalEventType::BookkeepingVoucher;
    const auto voucher = bookkeeping::build_voucher(data, chart_of_accounts);
    if (!voucher) {
        event.data["success"] = false;
        event.data["error"] = voucher.error();
        (void)journal.record(event);
        return fmt::format("Bokföringsordern kunde inte skapas: {}", voucher.error());
    }

    const std::string name = voucher_files::voucher_name(voucher->series, voucher->number);
    const auto files = voucher_files::local_files(journal.journal_dir(), name);
    std::string sie =
        sie::render_sie(*voucher, chart_of_accounts, company_info.organization.legalName,
                        till_config.organisation_number, voucher->date);
    const std::optional<std::string> write_error = write_local_sie(journal.journal_dir(), files, sie);

    event.data["success"] = !write_error.has_value();
    event.data["series"] = voucher->series;
    event.data["number"] = voucher->number;
    event.data["date"] = voucher->date;
    event.data["text"] = voucher->text;
    event.data["imbalance_minor"] = voucher->imbalance_minor;
    event.data["sie_file"] = files.sie.filename().string();
    event.data["lines"] = voucher_lines(voucher->lines);
    if (write_error) event.data["error"] = *write_error;
    // A record of what was booked; the close goes on whatever the journal answers.
    (void)journal.record(event);

    pending_voucher = PendingVoucher{
        receipt_layout::verifikation::build_voucher_layout(*voucher, company_info, till_config),
        files.pdf, voucher_files::export_name(till_config.register_designation, name), std::move(sie),
        report_layout};

    if (write_error) return fmt::format("SIE-filen kunde inte skrivas: {}", *write_error);
    if (voucher->imbalance_minor != 0) {
        return fmt::format("Bokföringsordern har en differens på {} - se konto {}",
                           receipt_layout::format_amount(voucher->imbalance_minor),
                           chart_of_accounts.imbalance);
    }
    return std::nullopt;
}


Outcome Till::resolve_grand_total_decision(bool yes) {
    const std::int64_t total = *pending_grand_total_minor;
    pending_grand_total_minor.reset();
    TillResult result;
    if (!yes) {
        // The journal's Z report line holds the total: the next start or Z report catches up.
        result.message = fmt::format("Grand total {} öre sparas vid nästa start eller Z-rapport", total);
        return std::optional<TillResult>(std::move(result));
    }
    if (auto raised = counters.raise_to(counter_store::CounterStore::Figure::GrandTotalSales, total); !raised) {
        pending_grand_total_minor = total;
        result.message = fmt::format("Grand total kunde inte höjas till {} öre: {}", total, raised.error().message);
        std::cerr << *result.message << '\n' << std::flush;
    }
    return std::optional<TillResult>(std::move(result));
}

Outcome Till::apply_z_report(const PendingAction::ZReport& held, const journal::Recorded& outcome) {
    TillResult result = journal_only_result(outcome);
    receipt_layout::ReceiptLayout layout =
        receipt_layout::rapport::report_data_to_receipt_layout(held.report_data);
    if (chart_of_accounts.enabled) result.bookkeeping_log = make_voucher(held.report_data, layout);

    // Raised to the total the report printed, so that a retry cannot count the period twice.
    const std::int64_t printed_total = held.report_data.grand_total_sales_minor;
    if (outcome.outcome == journal::JournalOutcome::Queued) {
        // The report's line waits in memory. Stored now, the total would
        // outlive a crash that loses the line, and the period the journal
        // then shows open would count twice; once written, the line raises
        // counters.db at the next start or Z report.
        queued_grand_total_minor = std::max(queued_grand_total_minor, printed_total);
    } else if (auto raised =
                   counters.raise_to(counter_store::CounterStore::Figure::GrandTotalSales, printed_total);
               !raised) {
        // The period closes all the same; the operator is asked to try again.
        result.message =
            fmt::format("Grand total kunde inte höjas till {} öre: {}", printed_total, raised.error().message);
        std::cerr << *result.message << '\n' << std::flush;
        pending_grand_total_minor = printed_total;
    }

    for (auto& [number, group] : product_groups) group.accumulator.reset();
    removed_group_sales.clear();
    receipts_count = 0;
    goods_quantity = 0;
    services_quantity = 0;
    receipt_copies_count = 0;
    receipt_copies_total_minor = 0;
    unused_receipt_numbers.clear();
    payments_by_method.clear();
    const std::optional<std::int64_t> fund = std::exchange(change_fund_minor, std::nullopt);
    // The new period's journal is where a restart looks for what is owed.
    carry_owed_value_documents();

    if (change_fund_carry_over && fund) {
        journal::JournalEvent event;
        event.event_type = JournalEventType::ChangeFundRegistered;
        event.data["change_fund_minor"] = *fund;
        event.data["carried_from_z"] = held.z_number;
        // Refused (an earlier line waits for the operator): the carry-over is dropped.
        const auto carried = record_then_apply(
            journal, pending_action, event,
            [&](const journal::Recorded&) -> CommandResult {
                apply_change_fund(*fund, held.z_number);
                return TillResult{};
            },
            [&] {
                return PendingAction{PendingAction::ChangeFund{*fund, held.z_number}};
            });
        // A carry-over that waits for the operator answers for the command.
        if (carried && carried->journal_outcome) result.journal_outcome = carried->journal_outcome;
    }

    // Whichever way the report was journaled, the terminal closes its day with the till.
    if (auto ended = card_processor->day_end(); !ended) {
        std::cerr << fmt::format("[Kort] terminalens dagsavslut: {}", ended.error()) << '\n' << std::flush;
    }

    result.printed_layout =
        PrintedLayout{held.text, std::move(layout), static_cast<std::int64_t>(held.z_number), true};
    return std::optional<TillResult>(std::move(result));
}

}  // namespace tovarn::till
