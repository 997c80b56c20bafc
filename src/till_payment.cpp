// Payment of the open receipt: the common step that takes the receipt number
// and journals PAYMENT, its cash and card front ends, the subtotal key, and
// the booking of an accepted receipt into the period figures.

#include <utility>

#include <fmt/format.h>

#include "src/money.hpp"
#include "src/till.hpp"
#include "src/till_card_void.hpp"
#include "src/till_journal_gate.hpp"
#include "src/till_payment.hpp"

namespace tovarn::till {
namespace {

constexpr std::string_view kNothingToPay = "Inget att betala - registrera minst en rad först";
constexpr std::string_view kAlreadyPaid = "Kvittot är redan betalt";

}  // namespace

std::int64_t amount_due(const receipt::Receipt& receipt) {
    return money::saturating_sub(receipt.line_total(), receipt.paid_total());
}

Outcome Till::pay(receipt::PaymentMethod method, std::optional<std::int64_t> tendered_minor,
                  std::optional<card_payment::CardAuthorization> card_authorization,
                  std::optional<std::uint64_t> taken_number) {
    // Once the card is charged, a payment that cannot go ahead gives the money back.
    const auto fail = [&](std::string message) {
        return refuse(
            void_card_charge_after_failure(*card_processor, card_authorization, std::move(message)));
    };
    if (receipt.lines.empty()) return fail(std::string(kNothingToPay));
    const std::int64_t due = amount_due(receipt);
    if (due <= 0) return fail(std::string(kAlreadyPaid));

    // The number is read here and leaves the counter only once the PAYMENT
    // line names it, so that a stop in between loses no number.
    std::uint64_t number = 0;
    if (taken_number) {
        number = *taken_number;
    } else {
        const auto next = receipt_number_to_take();
        if (!next) return fail(next.error().message);
        number = *next;
    }

    journal::JournalEvent event;
    event.event_type = journal::JournalEventType::Payment;
    event.data["method"] = method.name();
    event.data["amount_minor"] = due;
    event.data["tendered_minor"] = tendered_minor ? nlohmann::ordered_json(*tendered_minor) : nullptr;
    event.data["receipt_number"] = number;
    // The minute the control unit is sent, so that a start after a stop
    // sends the same receipt again (finish_cut_short_payment).
    const std::string date_time = journal::local_time_text(journal.now(), "%Y%m%d%H%M");
    event.data["date_time"] = date_time;
    if (auto held = hold_value_document(method, number, event); !held) return fail(std::move(held).error());
    const auto recorded = journal.record(event);
    if (!recorded) {
        release_value_document();
        return fail(recorded.error().message);
    }

    payment_receipt_number = number;
    if (recorded->outcome == journal::JournalOutcome::RetryDecisionNeeded) {
        // The number is taken when the line is written or queued (go_ahead).
        pending_action = PendingAction{
            PendingAction::Payment{tendered_minor, std::move(card_authorization), number, due, method, date_time}};
        return std::optional<TillResult>(journal_only_result(*recorded));
    }
    take_receipt_number(number);
    const std::int64_t change = tendered_minor ? money::saturating_sub(*tendered_minor, due) : 0;
    return verify_with_control_unit(method, number, due, tendered_minor, change,
                                    std::move(card_authorization), *recorded, date_time);
}

Outcome Till::pay_cash() {
    if (buffer.empty()) return pay(receipt::PaymentMethod::Cash, std::nullopt, std::nullopt);
    const std::int64_t due = amount_due(receipt);
    const std::int64_t tendered = amount_buffer_minor();
    if (tendered < due) {
        return refuse(
            fmt::format("Mottaget belopp ({} öre) räcker inte till att betala ({} öre)", tendered, due));
    }
    auto paid = pay(receipt::PaymentMethod::Cash, tendered, std::nullopt);
    // The payment has taken the typed amount; left in the buffer it would lead
    // the next amount typed ("40" becoming 1000040).
    if (paid) clear();
    return paid;
}

Outcome Till::pay_card() {
    if (receipt.lines.empty()) return refuse(std::string(kNothingToPay));
    const std::int64_t due = amount_due(receipt);
    if (due <= 0) return refuse(std::string(kAlreadyPaid));
    return charge_card(due);
}

Status Till::subtotal() {
    if (receipt.lines.empty()) return refuse("Inget att summera - kvittot har inga rader än");
    customer_display.value = CustomerDisplayState::ToPay{amount_due(receipt)};
    return {};
}

void Till::accumulate_receipt() {
    std::vector<ReplayLine> lines;
    lines.reserve(receipt.lines.size());
    for (const receipt::ReceiptLine& line : receipt.lines) {
        const auto group = product_groups.find(line.product_group_number);
        const bool is_service = group != product_groups.end() && group->second.is_service;
        lines.push_back(ReplayLine{line.event_id.value_or(0), line.amount_minor, line.vat_rate,
                                   line.product_group_number, line.quantity, is_service});
    }
    std::vector<std::pair<std::string, std::int64_t>> payments;
    payments.reserve(receipt.payments.size());
    for (const receipt::Payment& payment : receipt.payments) {
        payments.emplace_back(std::string(payment.method.name()), payment.amount_minor);
    }
    book_receipt(lines, payments);
}

product_group::ProductGroup& Till::removed_group(const ReplayLine& line) {
    auto [at, added] = removed_group_sales.try_emplace(line.product_group_number);
    if (added) {
        at->second.number = line.product_group_number;
        at->second.vat_rate = line.vat_rate;
        at->second.is_service = line.is_service;
    }
    return at->second;
}

void Till::book_receipt(const std::vector<ReplayLine>& lines,
                        const std::vector<std::pair<std::string, std::int64_t>>& payments) {
    for (const ReplayLine& line : lines) {
        // Every line counts, whether or not its group is still on file.
        const auto group = product_groups.find(line.product_group_number);
        product_group::ProductGroup& booked =
            group != product_groups.end() ? group->second : removed_group(line);
        // A fifth distinct rate is refused by the accumulator and left out.
        if (const auto rate = product_group::VatRate::from(line.vat_rate)) {
            (void)booked.accumulator.add_debit(*rate, line.amount_minor);
        }
        std::int64_t& quantity = line.is_service ? services_quantity : goods_quantity;
        quantity = money::saturating_add(quantity, line.quantity);
    }
    for (const auto& [method, amount] : payments) {
        std::int64_t& paid = payments_by_method[method];
        paid = money::saturating_add(paid, amount);
    }
    receipts_count += 1;
}

}  // namespace tovarn::till
