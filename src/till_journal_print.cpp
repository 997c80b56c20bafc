// The journal key: the journal of the open period, or of a range of Z
// periods typed as two numbers, printed on the receipt printer.

#include <utility>

#include <fmt/format.h>

#include "src/receipt_layout/journal.hpp"
#include "src/till.hpp"
#include "src/till_journal_gate.hpp"

namespace tovarn::till {

CommandResult Till::journal_print() {
    const auto typed = amount_buffer_as_plain_int();
    if (!journal_print_first_z) {
        if (!typed) return print_journal_range(journal.period_number(), journal.period_number());
        if (*typed <= 0) return base::fail(TillError{fmt::format("Ogiltigt Z-nummer: {}", *typed)});
        journal_print_first_z = *typed;
        buffer.clear();
        TillResult r;
        r.awaiting_number = true;
        return r;
    }
    const std::int64_t first = *journal_print_first_z;
    journal_print_first_z.reset();
    if (!typed) return base::fail(TillError{"Slå in sista Z-numret innan du trycker Journal igen"});
    buffer.clear();
    const std::int64_t last = *typed;
    const std::int64_t open = journal.period_number();
    if (last <= 0 || last < first || last > open) {
        return base::fail(TillError{fmt::format(
            "Ogiltigt intervall för journalutskrift: {} till {} (sista får inte vara före första och inte efter "
            "nuvarande period, {})",
            first, last, open)});
    }
    return print_journal_range(first, last);
}

CommandResult Till::print_journal_range(std::int64_t first_z, std::int64_t last_z) {
    auto layout = receipt_layout::journal::build_journal_printout_layout(journal.journal_dir(), first_z, last_z);
    clear_stale_print_decision();
    auto attempt = print_sink.attempt(layout, /*buffer_allowed=*/true);
    if (!attempt) return base::fail(TillError{std::move(attempt).error().message});
    const bool printed = attempt->result == printer_http_sink::ImagePrintResult::Ok;
    // A journal print-out can be made again at any time, so a failed one is
    // dropped at once rather than kept or asked about.
    if (attempt->result == printer_http_sink::ImagePrintResult::RetryNeeded) {
        (void)print_sink.retry(false);
        if (print_sink.has_pending()) (void)print_sink.buffer_decision(false);
    }

    journal::JournalEvent event;
    event.event_type = journal::JournalEventType::JournalPrintAttempt;
    event.data["from_z"] = first_z;
    event.data["to_z"] = last_z;
    event.data["success"] = printed;
    std::string text = std::move(attempt->text);
    return record_then_apply(
        journal, pending_action, event,
        [&](const journal::Recorded& recorded) -> CommandResult {
            TillResult r = journal_only_result(recorded);
            r.journal_print = JournalPrintResult{std::move(text), std::move(layout), first_z, last_z};
            return r;
        },
        [&] { return PendingAction{PendingAction::JournalPrint{text, layout, first_z, last_z}}; });
}

}  // namespace tovarn::till
