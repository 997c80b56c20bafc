// The one copy of an earlier receipt: rebuilt from the journal, registered
// with the control unit as a copy, journaled, counted and left for printing.

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "src/money.hpp"
#include "src/receipt_copy.hpp"
#include "src/receipt_layout/kopia.hpp"
#include "src/receipt_layout_json.hpp"
#include "src/till.hpp"
#include "src/till_control_unit.hpp"
#include "src/till_journal_gate.hpp"

namespace tovarn::till {
CommandResult Till::receipt_copy(std::int64_t receipt_number) {
    if (journal.pending() || pending_control_unit_decision || pending_z_report_print) {
        return refuse(std::string(kAnswerTheJournalFirst));
    }
    const receipt_copy::GroupLookup groups =
        [this](std::uint32_t number) -> std::optional<std::pair<double, std::string>> {
        if (number > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
        const auto group = product_groups.find(static_cast<std::int32_t>(number));
        if (group == product_groups.end()) return std::nullopt;
        return std::pair(group->second.vat_rate, group->second.name);
    };
    // The till numbers its receipts from 1: a number below that was never sold.
    const auto original =
        receipt_number < 1 ? std::nullopt
                           : receipt_copy::find_original(journal.journal_dir(), journal.period_number(),
                                                         receipt_number, groups);
    if (!original) return refuse(fmt::format("Kvitto {} finns inte i journalen", receipt_number));
    if (original->copy_made) {
        return refuse(fmt::format("Kvitto {} har redan en kopia - bara en är tillåten", receipt_number));
    }
    if (!original->layout) return refuse(fmt::format("Kvitto {} saknar utskrift i journalen", receipt_number));

    const std::int64_t total = original->receipt.line_total();
    const auto now = journal.now();
    journal::JournalEvent event;
    event.event_type = journal::JournalEventType::ReceiptCopy;
    event.data["original_receipt_number"] = receipt_number;
    event.data["total_minor"] = total;

    const auto answer = control_unit_verifier(sale_request(original->receipt, till_config,
                                                           static_cast<std::uint64_t>(receipt_number), now, "kopia"));
    if (!answer) {
        event.data["success"] = false;
        event.data["error"] = answer.error();
        // Only a registered copy uses up the one allowed, so a lost line here loses nothing.
        (void)journal.record(event);
        clear();
        TillResult result;
        result.message = fmt::format("Ingen kopia - kontrollenheten svarar inte: {}",
                                     cleancash_client::operator_text(answer.error()));
        return result;
    }

    receipt_layout::ReceiptLayout copy = receipt_layout::kopia::build_receipt_copy_layout(
        *original->layout, answer->control_code, journal::local_time_text(now, "%Y-%m-%d %H:%M"));
    event.data["success"] = true;
    event.data["control_unit_id"] = answer->control_unit_id;
    event.data["control_code"] = answer->control_code;
    if (answer->unit_count) event.data["unit_count"] = *answer->unit_count;
    event.data["layout"] = receipt_layout::to_json_value(copy);
    return record_then_apply(
        journal, pending_action, event,
        [&](const journal::Recorded& recorded) -> CommandResult {
            apply_receipt_copy(std::move(copy), total);
            return journal_only_result(recorded);
        },
        [&] { return PendingAction{PendingAction::ReceiptCopy{copy, total}}; });
}

void Till::apply_receipt_copy(receipt_layout::ReceiptLayout layout, std::int64_t original_total_minor) {
    receipt_copies_count += 1;
    receipt_copies_total_minor = money::saturating_add(receipt_copies_total_minor, original_total_minor);
    receipt_copy_layout = std::move(layout);
    clear();
}

}  // namespace tovarn::till
