// Sale lines: products, open amounts on a product group, products registered
// at the till from an unknown barcode, and voided lines. Every change is
// journaled before the receipt is touched.

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "src/money.hpp"
#include "src/till.hpp"
#include "src/till_journal_gate.hpp"

namespace tovarn::till {
namespace {

using journal::JournalEvent;
using journal::JournalEventType;

base::Unexpected<TillError> refused_by(const receipt::ReceiptError& error) {
    return refuse(error.message);
}

// `quantity` and `unit_price_minor` only when the quantity is not 1: a reader
// takes 1 and the amount when they are absent.
JournalEvent line_added(std::int32_t group_number, const std::string& text, std::int64_t amount_minor,
                        std::int32_t quantity, std::int64_t unit_price_minor, double vat_rate,
                        bool is_service) {
    JournalEvent event;
    event.event_type = JournalEventType::LineAdded;
    event.data["product_group_number"] = group_number;
    event.data["product_group_name"] = text;
    event.data["amount_minor"] = amount_minor;
    if (quantity != 1) {
        event.data["quantity"] = quantity;
        event.data["unit_price_minor"] = unit_price_minor;
    }
    event.data["vat_rate"] = vat_rate;
    event.data["is_service"] = is_service;
    return event;
}

JournalEvent product_created(const product::Product& p) {
    JournalEvent event;
    event.event_type = JournalEventType::ProductCreated;
    event.data["sku"] = p.sku;
    event.data["barcode"] = p.barcodes.front();
    event.data["product_group_number"] = p.product_group_number;
    event.data["name"] = p.name;
    event.data["sale_price_minor"] = p.sale_price_minor;
    event.data["purchase_price_minor"] = p.purchase_price_minor;
    event.data["margin_percent"] = p.margin_percent;
    event.data["vat_rate"] = p.vat_rate;
    event.data["discountable"] = p.discountable;
    return event;
}

}  // namespace

Outcome Till::sell_product(const product::Product& product) {
    if (auto free = ensure_no_other_journal_gated_action_pending(); !free) return refuse(free.error());
    // A rate that is no number cannot be journaled. The editor's other rules
    // do not apply here: the register may hold products they would refuse,
    // such as one migrated with an old long barcode as its SKU.
    if (!std::isfinite(product.vat_rate) || product.vat_rate < 0) {
        return refuse("Varan kan inte säljas: vat_rate must be a non-negative number");
    }
    // A sale outside the known groups, or at a rate the shop has not set
    // up, would be registered by the control unit but missing from (or wrong
    // in) the reports.
    const auto group = product_groups.find(product.product_group_number);
    if (group == product_groups.end()) return refuse(fmt::format("Okänd varugrupp {}", product.product_group_number));
    if (!vat_rates.has_fraction(product.vat_rate)) {
        return refuse(fmt::format("Varan {} har momssatsen {}, som inte är någon av kassans momssatser ({}) - "
                                  "rätta varan i varuregistret",
                                  product.sku, product.vat_rate, vat_rates.fractions_text()));
    }
    const bool is_service = group->second.is_service;
    const std::int32_t quantity = pending_quantity ? static_cast<std::int32_t>(*pending_quantity) : 1;
    // Asked before the journal, so that a line the receipt would refuse is never written.
    const auto amount = receipt.check_new_line(product.sale_price_minor, quantity, std::nullopt);
    if (!amount) return refused_by(amount.error());
    pending_quantity.reset();

    JournalEvent event = line_added(product.product_group_number, product.name, *amount, quantity,
                                    product.sale_price_minor, product.vat_rate, is_service);
    event.data["sku"] = product.sku;
    if (!product.barcodes.empty()) event.data["barcode"] = product.barcodes.front();
    return record_then_apply(
        journal, pending_action, event,
        [&](const journal::Recorded& recorded) -> Outcome {
            auto sold = apply_sell_product(product, quantity, recorded);
            if (!sold) return base::fail(std::move(sold).error());
            return std::optional<TillResult>(std::move(*sold));
        },
        [&] {
            return PendingAction{PendingAction::SellProduct{product, quantity}};
        });
}

CommandResult Till::apply_sell_product(const product::Product& product, std::int32_t quantity,
                                       const journal::Recorded& journal_outcome) {
    const auto line = receipt.add_product_line_with_quantity(
        product.product_group_number, product.name, product.sku, product.sale_price_minor, product.vat_rate,
        quantity, std::nullopt, journal_outcome.event_id);
    if (!line) return refused_by(line.error());
    customer_display.value =
        CustomerDisplayState::Line{product.name, line->amount_minor, static_cast<std::uint32_t>(quantity)};
    return journal_only_result(journal_outcome);
}

Status Till::ensure_lines_can_change() const {
    // While the journal's own question is open, the journal refuses the line.
    if (journal.pending()) return {};
    if (pending_control_unit_decision || payment_receipt_number)
        return refuse(std::string(kAnswerTheControlUnitFirst));
    return {};
}

CommandResult Till::register_line(std::int32_t g) {
    if (auto open = ensure_lines_can_change(); !open) return base::fail(std::move(open).error());
    const auto group = product_groups.find(g);
    if (group == product_groups.end()) return refuse(fmt::format("Okänd varugrupp {}", g));
    const product_group::ProductGroup& pg = group->second;
    const std::int64_t unit_amount = buffer.empty() ? pg.default_price_minor : amount_buffer_minor();
    if (buffer.empty() && unit_amount <= 0) {
        return refuse(
            fmt::format("Inget belopp inslaget, och varugrupp {} ({}) har inget förvalt pris", g, pg.name));
    }
    const std::int32_t quantity = pending_quantity ? static_cast<std::int32_t>(*pending_quantity) : 1;
    const auto amount = receipt.check_new_line(unit_amount, quantity, std::nullopt);
    if (!amount) return refused_by(amount.error());
    pending_quantity.reset();

    const JournalEvent event =
        line_added(g, pg.name, *amount, quantity, unit_amount, pg.vat_rate, pg.is_service);
    return record_then_apply(
        journal, pending_action, event,
        [&](const journal::Recorded& recorded) {
            return apply_register_line(g, unit_amount, quantity, recorded);
        },
        [&] {
            return PendingAction{PendingAction::RegisterLine{g, unit_amount, quantity}};
        });
}

CommandResult Till::apply_register_line(std::int32_t g, std::int64_t unit_amount_minor, std::int32_t quantity,
                                        const journal::Recorded& journal_outcome) {
    const product_group::ProductGroup group = product_groups.at(g);
    const auto line = receipt.add_line_with_quantity(group, unit_amount_minor, quantity, std::nullopt,
                                                     journal_outcome.event_id);
    if (!line) return refused_by(line.error());
    buffer.clear();
    customer_display.value =
        CustomerDisplayState::Line{group.name, line->amount_minor, static_cast<std::uint32_t>(quantity)};
    return journal_only_result(journal_outcome);
}

CommandResult Till::register_product(const std::string& barcode, std::int32_t g) {
    if (auto free = ensure_no_other_journal_gated_action_pending(); !free) return refuse(free.error());
    const auto group = product_groups.find(g);
    if (group == product_groups.end()) return refuse(fmt::format("Okänd varugrupp {}", g));
    if (buffer.empty()) return refuse("Inget pris inslaget - slå priset innan du trycker på varugruppen");
    const std::int64_t price = amount_buffer_minor();
    if (price < 1) return refuse(fmt::format("Priset måste vara större än noll (fick {})", price));

    const product_group::ProductGroup& pg = group->second;
    product::Product product;
    product.sku = barcode;
    product.name = pg.name;
    product.barcodes = {barcode};
    product.sale_price_minor = price;
    product.purchase_price_minor = money::purchase_price_from_margin(price, pg.margin_percent);
    product.margin_percent = pg.margin_percent;
    product.vat_rate = pg.vat_rate;
    product.discountable = pg.discountable;
    product.product_group_number = pg.number;
    if (auto valid = product.validate(); !valid) {
        return refuse(fmt::format("Varan kunde inte läggas upp: {}", valid.error()));
    }
    // The sale that follows must be possible before the product is journaled.
    const std::int32_t quantity = pending_quantity ? static_cast<std::int32_t>(*pending_quantity) : 1;
    if (const auto amount = receipt.check_new_line(price, quantity, std::nullopt); !amount) {
        return refused_by(amount.error());
    }

    auto result = record_then_apply(
        journal, pending_action, product_created(product),
        [&](const journal::Recorded&) { return apply_register_product(product); },
        [&] { return PendingAction{PendingAction::RegisterProduct{product}}; });
    if (!result) return base::fail(std::move(result).error());
    return std::move(*result).value_or(TillResult{});
}

Outcome Till::apply_register_product(const product::Product& product) {
    if (auto created = product_lookup->create(product); !created) return refuse(created.error().message);
    unknown_barcode.reset();
    auto sold = sell_product(product);
    if (sold && !pending_action) buffer.clear();
    return sold;
}

CommandResult Till::remove_line(std::uint64_t e) {
    if (auto open = ensure_lines_can_change(); !open) return base::fail(std::move(open).error());
    const bool on_receipt = std::any_of(receipt.lines.begin(), receipt.lines.end(),
                                        [&](const auto& l) { return l.event_id == e; });
    if (!on_receipt) return refuse(fmt::format("Raden finns inte på kvittot (event_id {})", e));
    JournalEvent event;
    event.event_type = JournalEventType::LineCorrected;
    event.data["corrects_event_id"] = e;
    event.data["removed"] = true;
    return record_then_apply(
        journal, pending_action, event,
        [&](const journal::Recorded& recorded) -> CommandResult {
            if (const auto removed = receipt.remove_line(e); !removed) return refused_by(removed.error());
            return journal_only_result(recorded);
        },
        [&] { return PendingAction{PendingAction::RemoveLine{e}}; });
}

CommandResult Till::void_line() {
    // Asked first, so that a refused key keeps the entry it was given.
    if (journal.pending()) return refuse(std::string(kAnswerTheJournalFirst));
    if (auto open = ensure_lines_can_change(); !open) return base::fail(std::move(open).error());
    if (!receipt.payments.empty()) {
        return refuse("Kan inte backa en rad efter att betalning påbörjats - använd retur");
    }
    if (receipt.lines.empty()) return refuse("Inga rader att backa");
    if (selected_line_event_id) {
        const std::uint64_t selected = *selected_line_event_id;
        buffer.clear();
        pending_quantity.reset();
        selected_line_event_id.reset();
        const bool present = std::any_of(receipt.lines.begin(), receipt.lines.end(),
                                         [&](const auto& l) { return l.event_id == selected; });
        if (!present) return refuse("Den markerade raden finns inte längre");
        return remove_line(selected);
    }
    const std::int64_t n = amount_buffer_as_plain_int().value_or(1);
    const auto count = static_cast<std::int64_t>(receipt.lines.size());
    buffer.clear();
    if (n < 1) return refuse(fmt::format("Radnummer måste vara minst 1, fick {}", n));
    if (n > count) {
        return refuse(
            fmt::format("Det finns bara {} rader på kvittot, kan inte backa rad {} bakifrån", count, n));
    }
    const auto& line = receipt.lines[static_cast<std::size_t>(count - n)];
    if (!line.event_id) return refuse("Raden saknar journalreferens och kan inte backas");
    pending_quantity.reset();
    return remove_line(*line.event_id);
}

}  // namespace tovarn::till
