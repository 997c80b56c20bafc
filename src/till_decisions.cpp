// The operator's Yes and No: the journal's question with the action it holds
// back, the Z report's failed printout, and the print sink's stale printout.

#include <utility>
#include <variant>

#include "src/money.hpp"
#include "src/receipt_layout/rapport.hpp"
#include "src/till.hpp"
#include "src/till_card_void.hpp"
#include "src/till_journal_gate.hpp"

namespace tovarn::till {
namespace {

using journal::JournalOutcome;

Outcome result(TillResult r) {
    return std::optional<TillResult>(std::move(r));
}

Outcome with_result(CommandResult r) {
    if (!r) return base::fail(std::move(r).error());
    return result(std::move(*r));
}

}  // namespace

bool books_a_sale(const journal::JournalEvent& event) {
    if (event.event_type != journal::JournalEventType::ControlUnitVerification) return false;
    const auto success = event.data.find("success");
    if (success != event.data.end() && success->second == true) return true;
    const auto error = event.data.find("error");
    return error != event.data.end() && error->second.is_string() &&
           error->second.get<std::string>().starts_with(kUnvoidedCharge);
}

Outcome Till::resolve_journal_decision(bool yes) {
    if (!journal.pending()) return base::fail(TillError{"Det finns ingen fråga att svara på"});
    // The sale is in the counters already: dropping its line would leave it
    // out of the journal, and its lines would count with the next payment.
    if (!yes && journal.awaiting_queue_decision() && books_a_sale(*journal.pending())) {
        return base::fail(TillError{std::string(kBookedSaleStays)});
    }
    auto answered = journal.awaiting_queue_decision() ? journal.queue_decision(yes) : journal.retry(yes);
    if (!answered) return base::fail(TillError{std::move(answered).error().message});
    const journal::Recorded outcome = *answered;

    switch (outcome.outcome) {
        case JournalOutcome::Discarded:
        case JournalOutcome::QueueFull: {
            // The event is lost, and with it the action it would have allowed.
            std::optional<PendingAction> abandoned = std::move(pending_action);
            pending_action.reset();
            TillResult r = journal_only_result(outcome);
            const auto* payment =
                abandoned ? std::get_if<PendingAction::Payment>(&abandoned->value) : nullptr;
            if (payment != nullptr) {
                // Only the held-back payment gives its number back: a number that
                // waits at the control unit stays with the receipt there.
                give_back_receipt_number(payment->receipt_number);
                payment_receipt_number.reset();
                release_value_document();
                // A card charge for a payment that will not happen goes back to the customer.
                if (payment->card_authorization) {
                    r.message = void_and_journal_card_charge(*payment->card_authorization, payment->receipt_number,
                                                             payment->amount_minor);
                }
            }
            const auto* charge =
                abandoned ? std::get_if<PendingAction::CardCharge>(&abandoned->value) : nullptr;
            if (charge != nullptr) {
                r.message =
                    void_and_journal_card_charge(charge->authorization, charge->receipt_number, charge->amount_minor);
                // Its number reached no control unit: the next receipt may have it.
                if (!r.message) give_back_receipt_number(charge->receipt_number);
            }
            return result(std::move(r));
        }
        case JournalOutcome::Written:
        case JournalOutcome::Queued: {
            if (!pending_action) return result(journal_only_result(outcome));
            PendingAction action = std::move(*pending_action);
            pending_action.reset();
            return go_ahead(std::move(action), outcome);
        }
        case JournalOutcome::RetryDecisionNeeded:
        case JournalOutcome::QueueDecisionNeeded:
            break;
    }
    return result(journal_only_result(outcome));
}

Outcome Till::go_ahead(PendingAction action, const journal::Recorded& outcome) {
    using A = PendingAction;
    if (auto* payment = std::get_if<A::Payment>(&action.value)) {
        // Its line is written or queued: the number is the receipt's now.
        take_receipt_number(payment->receipt_number);
        payment_receipt_number = payment->receipt_number;
        const std::int64_t change =
            payment->tendered_minor ? money::saturating_sub(*payment->tendered_minor, payment->amount_minor)
                                    : 0;
        return verify_with_control_unit(payment->method, payment->receipt_number, payment->amount_minor,
                                        payment->tendered_minor, change,
                                        std::move(payment->card_authorization), outcome, payment->date_time);
    }
    if (auto* charge = std::get_if<A::CardCharge>(&action.value)) {
        return pay(receipt::PaymentMethod::Card, std::nullopt, std::move(charge->authorization),
                   charge->receipt_number);
    }
    if (const auto* remove = std::get_if<A::RemoveLine>(&action.value)) {
        if (auto removed = receipt.remove_line(remove->event_id); !removed) {
            return base::fail(TillError{std::move(removed).error().message});
        }
        return result(journal_only_result(outcome));
    }
    if (const auto* line = std::get_if<A::RegisterLine>(&action.value)) {
        return with_result(
            apply_register_line(line->product_group_number, line->amount_minor, line->quantity, outcome));
    }
    if (const auto* sale = std::get_if<A::SellProduct>(&action.value)) {
        return with_result(apply_sell_product(sale->product, sale->quantity, outcome));
    }
    if (const auto* product = std::get_if<A::RegisterProduct>(&action.value)) {
        return apply_register_product(product->product);
    }
    if (const auto* report = std::get_if<A::XReport>(&action.value))
        return x_report_written(*report, outcome);
    if (const auto* report = std::get_if<A::ZReport>(&action.value)) return apply_z_report(*report, outcome);
    if (auto* print = std::get_if<A::JournalPrint>(&action.value)) {
        TillResult r = journal_only_result(outcome);
        r.journal_print = JournalPrintResult{std::move(print->text), std::move(print->layout), print->first_z,
                                             print->last_z};
        return result(std::move(r));
    }
    if (const auto* fund = std::get_if<A::ChangeFund>(&action.value)) {
        apply_change_fund(fund->amount_minor, fund->carried_from_z);
        return result(journal_only_result(outcome));
    }
    auto& copy = std::get<A::ReceiptCopy>(action.value);
    apply_receipt_copy(std::move(copy.layout), copy.original_total_minor);
    return result(journal_only_result(outcome));
}

std::optional<TillResult> Till::resolve_z_report_print_decision(bool yes) {
    if (!pending_z_report_print) return std::nullopt;
    PendingZReportPrint held = std::move(*pending_z_report_print);
    pending_z_report_print.reset();

    // The sink still holds the failed printout, so the retry is never refused.
    const auto printed = print_sink.retry(yes);
    const auto answer = printed ? printed->result : printer_http_sink::ImagePrintResult::RetryNeeded;
    log_z_report_print_attempt(held.z_number,
                               receipt_layout::rapport::report_data_to_receipt_layout(held.report_data),
                               answer == printer_http_sink::ImagePrintResult::Ok);
    if (answer == printer_http_sink::ImagePrintResult::Ok) return journal_and_apply_z_report(held);
    // A Z report's printout may not be buffered: No drops the report, and
    // its number stays used.
    if (answer == printer_http_sink::ImagePrintResult::AbandonedNoBuffer) return TillResult{};
    pending_z_report_print = std::move(held);
    TillResult r;
    r.z_report_print_pending = true;
    return r;
}

void Till::clear_stale_print_decision() {
    // A Z report's failed printout belongs to the Z report's own question.
    if (pending_z_report_print || !print_sink.has_pending()) return;
    (void)print_sink.retry(false);
    if (print_sink.has_pending()) (void)print_sink.buffer_decision(false);
}

}  // namespace tovarn::till
