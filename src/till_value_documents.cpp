// Paying with a credit note, the printouts of the notes issued, and the
// change fund registered before the period's first sale.

#include <iostream>
#include <utility>

#include <fmt/format.h>

#include "src/receipt_layout/vardehandling.hpp"
#include "src/receipt_layout/vaxelkassa.hpp"
#include "src/receipt_layout_rows.hpp"
#include "src/till.hpp"
#include "src/till_journal_gate.hpp"
#include "src/till_payment.hpp"

namespace tovarn::till {
namespace {

using value_document::ValueDocumentType;

base::Unexpected<TillError> refuse(std::string message) {
    return base::fail(TillError{std::move(message)});
}

}  // namespace

Outcome Till::redeem_value_document(ValueDocumentType type, std::int64_t number, std::int64_t amount_minor) {
    if (auto free = ensure_no_other_journal_gated_action_pending(); !free) return refuse(std::move(free).error());
    if (type != ValueDocumentType::Credit) return refuse(fmt::format("{} kan inte lösas in än", type.display_name()));
    if (receipt.lines.empty()) return refuse("Inget att betala - registrera minst en rad först");
    const std::int64_t due = amount_due(receipt);
    if (due <= 0) return refuse("Kvittot är redan betalt");

    const auto found = value_documents->find(type, number);
    if (!found) return refuse(found.error().message);
    const std::string_view name = type.display_name();
    if (!*found) return refuse(fmt::format("{} {} finns inte i registret", name, number));
    const value_document::ValueDocument& document = **found;
    if (document.redeemed_at) {
        return refuse(fmt::format("{} {} är redan inlöst ({})", name, document.number, *document.redeemed_at));
    }
    if (document.voided) return refuse(fmt::format("{} {} är makulerad", name, document.number));
    // The amount is part of what the code signs: a code whose amount differs
    // from the register's was made for another document or altered.
    if (document.amount_minor != amount_minor) {
        return refuse(fmt::format("{} {}: beloppet på handlingen stämmer inte med registret", name, document.number));
    }
    if (document.amount_minor < due) {
        return refuse(fmt::format("{} {} ({}) räcker inte till hela kvittot ({}) - delbetalning med tillgodo stöds "
                                  "inte än",
                                  name, document.number, receipt_layout::format_amount(document.amount_minor),
                                  receipt_layout::format_amount(due)));
    }
    // Redeemed only once the control unit has accepted the receipt.
    pending_redemption = PendingRedemption{type, document.number, document.amount_minor - due};
    return pay(receipt::PaymentMethod::Credit, std::nullopt, std::nullopt);
}

void Till::warn_about_value_document(std::string line) {
    std::cerr << line << '\n' << std::flush;
    value_document_warnings.push_back(std::move(line));
}

std::vector<receipt_layout::ReceiptLayout> Till::take_value_document_layouts() {
    const std::vector<value_document::ValueDocument> issued = std::exchange(issued_value_documents, {});
    std::vector<receipt_layout::ReceiptLayout> layouts;
    layouts.reserve(issued.size());
    for (const auto& document : issued) {
        const auto codes = value_documents->print_codes(document);
        if (!codes) {
            warn_about_value_document(fmt::format("VARNING: {} {} utfärdad men kan inte skrivas ut: {}",
                                                  document.doc_type.display_name(), document.number,
                                                  codes.error().message));
            continue;
        }
        layouts.push_back(receipt_layout::vardehandling::build_value_document_layout(
            document, codes->first, codes->second, company_info, till_config));
    }
    return layouts;
}

Outcome Till::register_change_fund() {
    if (receipts_count > 0) {
        return refuse(
            "Växelkassan är låst - den kan bara registreras före dagens första köp. Kör Z-rapport för att öppna "
            "för nästa period.");
    }
    const std::int64_t amount = amount_buffer_minor();
    if (amount < 0) return refuse("Växelkassan kan inte vara negativ");

    journal::JournalEvent event;
    event.event_type = journal::JournalEventType::ChangeFundRegistered;
    event.data["change_fund_minor"] = amount;
    if (change_fund_minor) event.data["replaced_minor"] = *change_fund_minor;
    return record_then_apply(
        journal, pending_action, event,
        [&](const journal::Recorded&) -> Outcome {
            apply_change_fund(amount, std::nullopt);
            return std::optional<TillResult>(TillResult{});
        },
        [&] { return PendingAction{PendingAction::ChangeFund{amount, std::nullopt}}; });
}

void Till::apply_change_fund(std::int64_t amount_minor, std::optional<std::uint64_t> carried_from_z) {
    const std::optional<std::int64_t> previous = std::exchange(change_fund_minor, amount_minor);
    const std::string registered_at = journal::local_time_text(journal.now(), "%Y-%m-%d %H:%M");
    change_fund_layout = receipt_layout::vaxelkassa::build_change_fund_layout(amount_minor, previous, carried_from_z,
                                                                              registered_at, till_config);
    clear();
}

}  // namespace tovarn::till
