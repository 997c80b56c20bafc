// The X and Z day reports up to the period close: the card terminal's own
// report first, then the figures, their journal record and their printout.

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "src/counter_catch_up.hpp"
#include "src/money.hpp"
#include "src/receipt_layout/kortterminal.hpp"
#include "src/receipt_layout/rapport.hpp"
#include "src/report.hpp"
#include "src/till.hpp"
#include "src/till_journal_gate.hpp"
#include "src/till_printing.hpp"

namespace tovarn::till {
namespace {

using journal::JournalEventType;
using printer_http_sink::ImagePrintResult;

journal::JournalEvent event_of(JournalEventType type, const nlohmann::ordered_json& data) {
    journal::JournalEvent event;
    event.event_type = type;
    for (const auto& [key, value] : data.items()) event.data[key] = value;
    return event;
}

// Every group the period sold on: those on file and those taken out of it
// since, each with its accumulator.
std::map<std::int32_t, product_group::ProductGroup> period_groups(const Till& till) {
    auto groups = till.product_groups;
    groups.insert(till.removed_group_sales.begin(), till.removed_group_sales.end());
    return groups;
}

// The period's takings: every group's sales at every rate, gross.
std::int64_t period_sales_minor(const Till& till) {
    std::int64_t sum = 0;
    for (const auto* groups : {&till.product_groups, &till.removed_group_sales}) {
        for (const auto& [number, group] : *groups) {
            for (const auto& [rate, amount] : group.accumulator.debits) sum = money::saturating_add(sum, amount);
        }
    }
    return sum;
}

// The figures of a report: a Z report's when it has a number. The grand
// total of sales includes the open period, which only a Z report adds to
// the stored total. The grand totals never start below `journal`'s, the
// highest a Z report printed, whatever counters.db holds, nor below that of
// a Z report whose line still waits in memory.
base::Result<report::XReportData, TillError> collect_figures(
    Till& till, std::optional<std::uint64_t> z_number, std::int64_t period_sales,
    const counter_catch_up::JournalHighWater& journal) {
    auto stored_sales = till.counters.grand_total_sales_minor();
    if (!stored_sales) return base::fail(TillError{stored_sales.error().message});
    auto stored_returns = till.counters.grand_total_returns_minor();
    if (!stored_returns) return base::fail(TillError{stored_returns.error().message});
    *stored_sales = std::max({*stored_sales, journal.grand_total_sales_minor, till.queued_grand_total_minor});
    *stored_returns = std::max(*stored_returns, journal.grand_total_returns_minor);

    report::ReportOptions options;
    if (z_number) {
        options.z_report_sequence_number = static_cast<std::int64_t>(*z_number);
        options.control_unit = till.control_unit;
    }
    options.change_fund_minor = till.change_fund_minor;
    options.produced_at = journal::local_time_text(till.journal.now());
    options.receipt_copies_count = static_cast<std::int64_t>(
        std::min<std::uint64_t>(till.receipt_copies_count, std::numeric_limits<std::int64_t>::max()));
    options.receipt_copies_total_minor = till.receipt_copies_total_minor;
    for (const std::uint64_t number : till.unused_receipt_numbers)
        options.unused_receipt_numbers.push_back(static_cast<std::int64_t>(number));
    for (const auto& owed : till.owed_value_documents) {
        if (owed.conflict) {
            options.value_document_conflicts_count += 1;
            options.value_document_conflicts_minor =
                money::saturating_add(options.value_document_conflicts_minor, owed.amount_minor);
        }
        if (owed.remainder_minor <= 0) continue;
        options.value_document_remainders_owed_count += 1;
        options.value_document_remainders_owed_minor =
            money::saturating_add(options.value_document_remainders_owed_minor, owed.remainder_minor);
    }
    return report::collect_report_data(till.till_config, period_groups(till), z_number.has_value(),
                                       static_cast<std::int64_t>(std::min<std::uint64_t>(
                                           till.receipts_count, std::numeric_limits<std::int64_t>::max())),
                                       money::saturating_add(*stored_sales, period_sales), *stored_returns,
                                       till.goods_quantity, till.services_quantity, till.payments_by_method,
                                       options);
}

nlohmann::ordered_json terminal_report_data(const card_payment::TerminalReport& report) {
    nlohmann::ordered_json issuers = nlohmann::ordered_json::array();
    for (const auto& issuer : report.issuers) {
        issuers.push_back({{"issuer_id", issuer.issuer_id},
                           {"transaction_count", issuer.transaction_count},
                           {"total_minor", issuer.total_minor},
                           {"cash_minor", issuer.cash_minor},
                           {"deposit_minor", issuer.deposit_minor}});
    }
    nlohmann::ordered_json data = {{"success", true},
                                   {"site", report.site},
                                   {"session", report.session},
                                   {"terminal_timestamp", report.terminal_timestamp},
                                   {"issuers", std::move(issuers)},
                                   {"print_lines", report.print_lines}};
    if (report.info) data["info"] = *report.info;
    return data;
}

}  // namespace

std::optional<std::string> Till::run_card_terminal_report(card_payment::TerminalReportKind kind) {
    const std::string_view name = card_payment::terminal_report_kind_name(kind);
    const auto report = card_processor->terminal_report(kind);
    nlohmann::ordered_json data;
    std::optional<std::string> warning;
    if (report) {
        data = terminal_report_data(*report);
        card_terminal_report_layout =
            receipt_layout::kortterminal::build_card_terminal_report_layout(name, *report, till_config);
    } else if (report.error().find(card_payment::CardPaymentProcessor::kNoReports) != std::string::npos) {
        return std::nullopt;
    } else {
        data = {{"success", false}, {"error", report.error()}};
        warning = fmt::format("Kortterminalens {}-rapport misslyckades: {}", name, report.error());
    }
    journal::JournalEvent event = event_of(JournalEventType::CardTerminalReport, data);
    event.data["kind"] = std::string(name);
    // Only a record of what the terminal said: a failed write waits for the
    // operator's journal decision, which holds the report back until then.
    (void)journal.record(event);
    return warning;
}

CommandResult Till::x_report() {
    std::optional<std::string> warning = run_card_terminal_report(card_payment::TerminalReportKind::X);
    auto figures = collect_figures(*this, std::nullopt, period_sales_minor(*this),
                                   counter_catch_up::read_journal(journal.journal_dir()));
    if (!figures) return base::fail(std::move(figures).error());
    PendingAction::XReport held{std::move(*figures), ""};
    held.text = report::format_report_text(held.report_data);

    const auto event =
        event_of(JournalEventType::XReport, report::report_data_to_journal_dict(held.report_data));
    Outcome outcome = record_then_apply(
        journal, pending_action, event,
        [&](const journal::Recorded& recorded) { return x_report_written(held, recorded); },
        [&] { return PendingAction{held}; });
    if (!outcome) return base::fail(std::move(outcome).error());
    TillResult result = outcome->value_or(TillResult{});
    result.terminal_log = std::move(warning);
    return result;
}

Outcome Till::x_report_written(const PendingAction::XReport& held, const journal::Recorded& outcome) {
    const receipt_layout::ReceiptLayout layout =
        receipt_layout::rapport::report_data_to_receipt_layout(held.report_data);
    clear_stale_print_decision();
    const auto attempt = print_sink.attempt(layout, true);
    const bool printed = attempt && attempt->result == ImagePrintResult::Ok;
    // An X report is only a look at the figures: a failed printout is
    // dropped at once rather than asking the operator.
    if (attempt && attempt->result == ImagePrintResult::RetryNeeded) {
        (void)print_sink.retry(false);
        if (print_sink.has_pending()) (void)print_sink.buffer_decision(false);
    }
    if (!journal.pending()) {
        auto event = event_of(JournalEventType::XReportPrintAttempt, receipt_layout_to_journal_data(layout));
        event.data["success"] = printed;
        (void)journal.record(event);
    }
    TillResult result = journal_only_result(outcome);
    result.printed_layout = PrintedLayout{held.text, layout, journal.period_number(), false};
    return std::optional<TillResult>(std::move(result));
}

CommandResult Till::z_report() {
    // The terminal closes its own period on a Z report, so it is asked only
    // when the till can take its Z report too.
    if (pending_z_report_print) {
        return base::fail(TillError{"Z-rapportens utskrift väntar på Ja eller Nej - svara först"});
    }
    if (auto refused = journal.refusal()) return base::fail(TillError{std::move(refused->message)});
    // What the register owes the period is asked for once more, so that the
    // report shows only what is still out.
    settle_value_documents();
    std::optional<std::string> warning = run_card_terminal_report(card_payment::TerminalReportKind::Z);
    // A terminal report whose line waits for the operator would hold the Z
    // report's own line back: no number is drawn and nothing is printed.
    if (auto refused = journal.refusal()) return base::fail(TillError{std::move(refused->message)});
    // Counters behind the journal (a close cut short, a full disk, an old
    // copy of counters.db) are raised before the number is drawn.
    const auto journal_high = counter_catch_up::catch_up(counters, journal.journal_dir());
    pending_grand_total_minor.reset();
    const auto z_number = counters.take_z_report_number();
    if (!z_number) return base::fail(TillError{z_number.error().message});
    PendingZReportPrint held;
    held.z_number = static_cast<std::uint64_t>(*z_number);
    held.period_sales_minor = period_sales_minor(*this);
    auto figures = collect_figures(*this, held.z_number, held.period_sales_minor, journal_high);
    if (!figures) return base::fail(std::move(figures).error());
    held.report_data = std::move(*figures);

    const receipt_layout::ReceiptLayout layout =
        receipt_layout::rapport::report_data_to_receipt_layout(held.report_data);
    clear_stale_print_decision();
    const auto attempt = print_sink.attempt(layout, false);
    const bool printed = attempt && attempt->result == ImagePrintResult::Ok;
    log_z_report_print_attempt(held.z_number, layout, printed);
    if (!printed) {
        // The printout waits in the sink for the operator's Yes or No.
        pending_z_report_print = std::move(held);
        TillResult result;
        result.z_report_print_pending = true;
        result.terminal_log = std::move(warning);
        return result;
    }
    TillResult result = journal_and_apply_z_report(held).value_or(TillResult{});
    result.terminal_log = std::move(warning);
    return result;
}

void Till::log_z_report_print_attempt(std::uint64_t z_number, const receipt_layout::ReceiptLayout& layout,
                                      bool printed) {
    if (journal.pending()) return;
    auto event = event_of(JournalEventType::ZReportPrintAttempt, receipt_layout_to_journal_data(layout));
    event.data["z_report_number"] = z_number;
    event.data["success"] = printed;
    const auto recorded = journal.record(event);
    // The attempt is not worth a question of its own: a line that cannot be
    // written is given up at once.
    if (recorded && recorded->outcome == journal::JournalOutcome::RetryDecisionNeeded) {
        (void)journal.retry(false);
        if (journal.pending()) (void)journal.queue_decision(false);
    }
}

std::optional<TillResult> Till::journal_and_apply_z_report(const PendingZReportPrint& held) {
    PendingAction::ZReport report{held.report_data, report::format_report_text(held.report_data),
                                  held.z_number, held.period_sales_minor};
    const auto event =
        event_of(JournalEventType::ZReport, report::report_data_to_journal_dict(report.report_data));
    Outcome outcome = record_then_apply(
        journal, pending_action, event,
        [&](const journal::Recorded& recorded) { return apply_z_report(report, recorded); },
        [&] { return PendingAction{report}; });
    // Refused: the report is neither applied nor kept, and its number stays used.
    if (!outcome) {
        TillResult result;
        result.message = std::move(outcome).error().message;
        return result;
    }
    return outcome->value_or(TillResult{});
}

}  // namespace tovarn::till
