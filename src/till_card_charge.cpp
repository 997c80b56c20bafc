// A card charge in the journal: its start stands there before the terminal
// is asked, and its outcome after, so that a till stopped in between knows
// at the next start that a customer may have been charged, and asks.

#include <utility>

#include <fmt/format.h>

#include "src/cleancash_client.hpp"
#include "src/counter_catch_up.hpp"
#include "src/till.hpp"
#include "src/till_card_void.hpp"
#include "src/till_journal_gate.hpp"

namespace tovarn::till {
namespace {

constexpr std::string_view kLostWithItsLine = "its payment line waited in memory and was lost in a stop";

}  // namespace

std::string interrupted_card_charge_question(const InterruptedCardCharge& charge) {
    const std::string clock = charge.started_at.size() >= 16 ? charge.started_at.substr(11, 5) : charge.started_at;
    std::string text =
        charge.approved
            ? fmt::format("Kortbetalning {} kl {} godkändes men kvittot blev aldrig klart",
                          cleancash_client::amount_text(charge.amount_minor), clock)
            : fmt::format("Kortbetalning {} kl {} avbröts", cleancash_client::amount_text(charge.amount_minor), clock);
    if (charge.terminal_answer) text += fmt::format(" (terminalens senaste köp: {})", *charge.terminal_answer);
    return text + " - kontrollera terminalen: drogs beloppet? (Ja/Nej)";
}

base::Result<journal::Recorded, journal::JournalError> Till::journal_card_step(
    std::string_view step, std::uint64_t receipt_number, std::int64_t amount_minor,
    const nlohmann::ordered_json& details) {
    journal::JournalEvent event;
    event.event_type = journal::JournalEventType::CardPayment;
    event.data["step"] = std::string(step);
    event.data["receipt_number"] = receipt_number;
    event.data["amount_minor"] = amount_minor;
    for (const auto& [key, value] : details.items()) event.data[key] = value;
    return journal.record(event);
}

Outcome Till::charge_card(std::int64_t amount_minor) {
    // Without a terminal nothing is charged: the refusal is all there is.
    if (card_processor->terminal_name().empty()) {
        const auto refused = card_processor->charge(amount_minor);
        if (refused) return refuse("Kortbetalningen misslyckades: kortterminalen saknas");
        return refuse(fmt::format("Kortbetalningen misslyckades: {}", refused.error()));
    }
    const auto next = receipt_number_to_take();
    if (!next) return refuse(next.error().message);
    const std::uint64_t number = *next;
    const auto recorded =
        journal_card_step("STARTED", number, amount_minor, {{"terminal", card_processor->terminal_name()}});
    if (!recorded) return refuse(recorded.error().message);
    // No charge without its start line in the journal.
    if (recorded->outcome != journal::JournalOutcome::Written) {
        TillResult result = journal_only_result(*recorded);
        result.message = "Kortbetalningen startades inte - journalen kunde inte skrivas";
        return std::optional<TillResult>(std::move(result));
    }
    take_receipt_number(number);

    auto authorization = card_processor->charge(amount_minor);
    if (!authorization) {
        (void)journal_card_step("FAILED", number, amount_minor, {{"error", authorization.error()}});
        // The number reached no control unit: the next receipt may have it.
        give_back_receipt_number(number);
        return refuse(fmt::format("Kortbetalningen misslyckades: {}", authorization.error()));
    }
    const auto approved =
        journal_card_step("APPROVED", number, amount_minor, {{"reference", authorization->reference}});
    if (approved && approved->outcome == journal::JournalOutcome::RetryDecisionNeeded) {
        // The sale goes on once its approval stands in the journal; dropped,
        // the charge is voided (see resolve_journal_decision).
        pending_action = PendingAction{PendingAction::CardCharge{std::move(*authorization), number, amount_minor}};
        return std::optional<TillResult>(journal_only_result(*approved));
    }
    return pay(receipt::PaymentMethod::Card, std::nullopt, std::move(*authorization), number);
}

std::optional<std::string> Till::void_and_journal_card_charge(const card_payment::CardAuthorization& authorization,
                                                              std::uint64_t receipt_number,
                                                              std::int64_t amount_minor) {
    auto refused = void_card_charge(*card_processor, authorization);
    if (!refused) (void)journal_card_step("VOIDED", receipt_number, amount_minor, nlohmann::ordered_json::object());
    return refused;
}

Outcome Till::resolve_interrupted_card_charge(bool yes) {
    const InterruptedCardCharge charge = interrupted_card_charges.front();
    (void)journal_card_step("CHECKED", charge.receipt_number, charge.amount_minor, {{"charged", yes}});
    // Asked again once the journal's own question about the line is settled.
    if (!journal.pending()) interrupted_card_charges.erase(interrupted_card_charges.begin());
    return std::optional<TillResult>(TillResult{});
}

void Till::settle_interrupted_payments() {
    finish_cut_short_payment();
    for (const auto& [number, reason] : std::exchange(cut_short_receipt_numbers, {})) {
        journal_unused_receipt_number(number, reason);
    }
    // A payment whose line the operator let wait in memory went on to the
    // control unit with its number; a stop lost the line. Only the one
    // number above the journal's highest can have gone so: a wider gap is a
    // journal missing lines, not a payment cut short, and is not papered over.
    const std::int64_t highest = counter_catch_up::read_journal(journal.journal_dir()).receipt_number;
    if (const auto next = counters.next_receipt_number(); next && *next == highest + 2) {
        journal_unused_receipt_number(static_cast<std::uint64_t>(highest + 1), kLostWithItsLine);
    }
    if (interrupted_card_charges.empty()) return;
    // A terminal reports only its latest purchase: the latest charge's.
    InterruptedCardCharge& latest = interrupted_card_charges.back();
    auto answer = card_processor->last_purchase();
    const std::string said = answer ? *answer : answer.error();
    nlohmann::ordered_json details;
    details["success"] = static_cast<bool>(answer);
    details[answer ? "answer" : "error"] = said;
    (void)journal_card_step("TERMINAL_ASKED", latest.receipt_number, latest.amount_minor, details);
    if (answer) latest.terminal_answer = *answer;
}

}  // namespace tovarn::till
