// Registering a paid receipt with the control unit, and the operator's Yes or
// No when the control unit did not answer.

#include <algorithm>
#include <cctype>
#include <iostream>
#include <utility>

#include <fmt/format.h>

#include "src/money.hpp"
#include "src/receipt_layout/kvitto.hpp"
#include "src/till.hpp"
#include "src/till_control_unit.hpp"
#include "src/till_printing.hpp"

namespace tovarn::till {
namespace {

using journal::JournalEvent;
using journal::JournalEventType;

JournalEvent verification_failed(std::uint64_t receipt_number, std::string error) {
    JournalEvent event;
    event.event_type = JournalEventType::ControlUnitVerification;
    event.data["receipt_number"] = receipt_number;
    event.data["success"] = false;
    event.data["error"] = std::move(error);
    return event;
}

constexpr std::string_view kGivenUpAtControlUnit = "payment given up after the control unit may have received it";
constexpr std::string_view kRefusedWhenSentAgain =
    "payment cut short by a stop, refused by the control unit when it was sent again";

TillResult message_only(std::string message) {
    TillResult result;
    result.message = std::move(message);
    return result;
}

}  // namespace

cleancash_client::SaleRequest sale_request(const receipt::Receipt& receipt,
                                           const till_config::TillConfig& config,
                                           std::uint64_t receipt_number,
                                           std::chrono::system_clock::time_point now, std::string receipt_type) {
    cleancash_client::SaleRequest sale;
    sale.date_time = journal::local_time_text(now, "%Y%m%d%H%M");
    sale.receipt_number = std::to_string(receipt_number);
    sale.register_id = config.register_designation;
    for (const char c : config.organisation_number) {
        if (std::isdigit(static_cast<unsigned char>(c))) sale.organisation_number += c;
    }
    sale.receipt_type = std::move(receipt_type);
    sale.total_minor = receipt.line_total();
    // The breakdown fails only on a rate that is no number, which no line the
    // till sells carries.
    if (const auto breakdown = receipt.vat_breakdown()) {
        for (const auto& row : *breakdown) sale.vat.push_back({row.rate.fraction(), row.vat_minor});
    }
    return sale;
}

std::optional<std::string> shown_minute(std::string_view date_time) {
    if (date_time.size() != 12 || !std::all_of(date_time.begin(), date_time.end(), [](char c) {
            return c >= '0' && c <= '9';
        }))
        return std::nullopt;
    return fmt::format("{}-{}-{} {}:{}", date_time.substr(0, 4), date_time.substr(4, 2), date_time.substr(6, 2),
                       date_time.substr(8, 2), date_time.substr(10, 2));
}

Outcome Till::verify_with_control_unit(receipt::PaymentMethod method, std::uint64_t receipt_number,
                                       std::int64_t amount_minor, std::optional<std::int64_t> tendered_minor,
                                       std::int64_t change_minor,
                                       std::optional<card_payment::CardAuthorization> card_authorization,
                                       const journal::Recorded& journal_outcome, const std::string& date_time) {
    auto request = sale_request(receipt, till_config, receipt_number, journal.now(), "normal");
    if (shown_minute(date_time)) request.date_time = date_time;
    const auto answer = control_unit_verifier(request);
    if (!answer) {
        // A failed write opens the journal's own question; the registration's
        // question waits behind it.
        (void)journal.record(verification_failed(receipt_number, answer.error()));
        pending_control_unit_decision = PendingControlUnitDecision{
            tendered_minor, std::move(card_authorization), receipt_number, amount_minor, change_minor,
            method, cleancash_client::receipt_may_have_reached_unit(answer.error()), request.date_time};
        payment_receipt_number = receipt_number;
        return std::optional<TillResult>(message_only(cleancash_client::operator_text(answer.error())));
    }

    JournalEvent verified;
    verified.event_type = JournalEventType::ControlUnitVerification;
    verified.data["receipt_number"] = receipt_number;
    verified.data["success"] = true;
    verified.data["control_unit_id"] = answer->control_unit_id;
    verified.data["control_code"] = answer->control_code;
    // The minute the unit holds, so that a receipt handed out after a restart shows it.
    verified.data["date_time"] = request.date_time;
    // What the unit had signed before, so that a later start can tell
    // whether it signed anything this journal does not show.
    if (answer->unit_count) verified.data["unit_count"] = *answer->unit_count;
    (void)journal.record(verified);
    cut_short_warning.reset();

    payment_receipt_number.reset();
    (void)receipt.pay(method, amount_minor);
    accumulate_receipt();
    customer_display.value = CustomerDisplayState::Change{change_minor};

    CashPaymentResult payment;
    payment.tendered_minor = tendered_minor;
    payment.control_unit_id = answer->control_unit_id;
    payment.control_code = answer->control_code;
    payment.register_serial_number = control_unit ? control_unit->serial_number : std::string();
    payment.sold_at = shown_minute(request.date_time).value_or(std::string());
    if (card_authorization) payment.card_receipt_lines = card_authorization->receipt_lines;
    payment.amount_minor = amount_minor;
    payment.change_minor = change_minor;
    payment.receipt_number = receipt_number;
    payment.method = method;

    // The printed form goes into the journal only behind a settled journal:
    // recorded now it would stand ahead of the verification it follows.
    if (!journal.pending()) {
        const auto layout = receipt_layout::kvitto::build_receipt_layout_with_logo(
            receipt, payment, company_info, receipt_logo);
        JournalEvent stored;
        stored.event_type = JournalEventType::ReceiptLayout;
        const auto data = receipt_layout_to_journal_data(layout);
        for (const auto& [key, value] : data.items()) stored.data[key] = value;
        (void)journal.record(stored);
    }
    complete_redemption(receipt_number, method);
    settle_value_documents();
    pending_receipt_print = PendingReceiptPrint{receipt, payment};

    TillResult result;
    if (legacy_auto_paper) {
        if (auto handed_out = resolve_receipt_print_via_receipt_key()) result = std::move(*handed_out);
    } else {
        result.awaiting_decision = true;
    }
    result.cash_payment = std::move(payment);
    result.journal_outcome = journal_outcome;
    return std::optional<TillResult>(std::move(result));
}

Outcome Till::resolve_control_unit_decision(bool yes) {
    if (journal.pending()) return base::fail(TillError{std::string(kAnswerTheJournalFirst)});
    if (!pending_control_unit_decision) return base::fail(TillError{"Det finns ingen fråga att svara på"});
    PendingControlUnitDecision decision = std::move(*pending_control_unit_decision);
    pending_control_unit_decision.reset();

    if (yes) {
        auto again = verify_with_control_unit(decision.method, decision.receipt_number, decision.amount_minor,
                                              decision.tendered_minor, decision.change_minor,
                                              decision.card_authorization, journal::Recorded{}, decision.date_time);
        // What an earlier try may have left at the unit stays there.
        if (pending_control_unit_decision && decision.may_have_reached_unit)
            pending_control_unit_decision->may_have_reached_unit = true;
        return again;
    }
    if (decision.card_authorization) {
        const auto voided = card_processor->void_(decision.card_authorization->reference);
        if (!voided) {
            // The customer has paid and keeps paying: the sale counts, without
            // a registered receipt. The recovery knows this error by its start.
            (void)journal.record(verification_failed(
                decision.receipt_number,
                fmt::format("{} after control unit rejection: {}", kUnvoidedCharge,
                            voided.error())));
            payment_receipt_number.reset();
            (void)receipt.pay(decision.method, decision.amount_minor);
            accumulate_receipt();
            receipt = receipt::Receipt{};
            return std::optional<TillResult>(message_only(fmt::format(
                "Card charge taken but could not be voided or verified - logged without receipt: {}",
                voided.error())));
        }
        (void)journal_card_step("VOIDED", decision.receipt_number, decision.amount_minor,
                          nlohmann::ordered_json::object());
    }
    // A credit note held for this receipt is free for another.
    release_value_document();
    if (decision.may_have_reached_unit) {
        // The unit may hold this number with the receipt as it stood: the
        // next try, whatever its lines, goes under a number of its own.
        journal_unused_receipt_number(decision.receipt_number, kGivenUpAtControlUnit);
    } else {
        // Nothing reached the unit and nothing took a number since, so the
        // next receipt may have this one.
        give_back_receipt_number(decision.receipt_number);
    }
    payment_receipt_number.reset();
    return std::optional<TillResult>(TillResult{});
}

void Till::finish_cut_short_payment() {
    if (!cut_short_payment) return;
    CutShortPayment payment = std::move(*cut_short_payment);
    cut_short_payment.reset();
    // The registration the stop cut short, made again as it was: the same
    // number, lines and minute, so that a unit that signed it signs the same
    // receipt, and the journal gets the verification it lacked.
    payment_receipt_number = payment.receipt_number;
    pending_redemption = std::move(payment.redemption);
    const std::int64_t change =
        payment.tendered_minor ? money::saturating_sub(*payment.tendered_minor, payment.amount_minor) : 0;
    const auto outcome = verify_with_control_unit(payment.method, payment.receipt_number, payment.amount_minor,
                                                  payment.tendered_minor, change, std::nullopt, journal::Recorded{},
                                                  payment.date_time);
    if (!pending_control_unit_decision) {
        // Registered: a card charge for it is settled with the receipt.
        std::erase_if(interrupted_card_charges, [&](const InterruptedCardCharge& charge) {
            return charge.receipt_number == payment.receipt_number;
        });
        return;
    }
    const std::string error = outcome && *outcome && (*outcome)->message ? *(*outcome)->message : std::string();
    if (!cleancash_client::receipt_refused_by_unit(error)) {
        // Out of reach: the try before the stop may have reached the unit,
        // so No makes the number unused and never gives it to another receipt.
        pending_control_unit_decision->may_have_reached_unit = true;
        return;
    }
    // Refused: the number is no receipt, and the lines are open to be paid anew.
    pending_control_unit_decision.reset();
    payment_receipt_number.reset();
    release_value_document();
    journal_unused_receipt_number(payment.receipt_number, kRefusedWhenSentAgain);
    cut_short_warning = fmt::format(
        "Kvitto {} avbröts av ett stopp och kan ha signerats av kontrollenheten - raderna står kvar på det öppna "
        "kvittot",
        payment.receipt_number);
    std::cerr << *cut_short_warning << '\n' << std::flush;
}

}  // namespace tovarn::till
