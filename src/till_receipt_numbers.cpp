// Receipt numbers and the journal lines that name them: every number the
// counter hands out is named by a line, and a number that will never be a
// receipt is journaled as unused, never handed out again.

#include <algorithm>
#include <iostream>

#include <fmt/format.h>

#include "src/till.hpp"

namespace tovarn::till {

counter_store::Result<std::uint64_t> Till::receipt_number_to_take() {
    const auto next = counters.next_receipt_number();
    if (!next) return base::fail(next.error());
    return std::max(static_cast<std::uint64_t>(std::max<std::int64_t>(*next, 1)), highest_receipt_number_named + 1);
}

void Till::take_receipt_number(std::uint64_t number) {
    highest_receipt_number_named = std::max(highest_receipt_number_named, number);
    // The line names the number already: a counter that cannot move is
    // raised from the journal at the next start, and this run reads it as
    // at least one above the number meanwhile.
    const auto moved = counters.raise_to(counter_store::CounterStore::Figure::NextReceiptNumber,
                                         static_cast<std::int64_t>(number) + 1);
    if (!moved) {
        std::cerr << fmt::format("VARNING: kvittonummer {} står i journalen men räknaren kunde inte flyttas: {}\n",
                                 number, moved.error().message)
                  << std::flush;
    }
}

void Till::give_back_receipt_number(std::uint64_t number) {
    const auto before = counters.next_receipt_number();
    (void)counters.give_back_receipt_number(static_cast<std::int64_t>(number));
    const auto after = counters.next_receipt_number();
    if (before && after && *after < *before && highest_receipt_number_named >= number) {
        highest_receipt_number_named = number - 1;
    }
}

void Till::journal_unused_receipt_number(std::uint64_t number, std::string_view reason) {
    journal::JournalEvent event;
    event.event_type = journal::JournalEventType::ReceiptNumberUnused;
    event.data["receipt_number"] = number;
    event.data["reason"] = std::string(reason);
    // A failed write opens the journal's question; its answer decides the line.
    (void)journal.record(event);
    take_receipt_number(number);
    if (std::find(unused_receipt_numbers.begin(), unused_receipt_numbers.end(), number) ==
        unused_receipt_numbers.end()) {
        unused_receipt_numbers.push_back(number);
    }
}

}  // namespace tovarn::till
