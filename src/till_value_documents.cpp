// Paying with a credit note, the printouts of the notes issued, and the
// change fund registered before the period's first sale.

#include <iostream>
#include <optional>
#include <string_view>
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

}  // namespace

base::Result<void, std::string> Till::present_designation() {
    const auto enrolled =
        value_documents->enrol_till(value_document::TillName{till_config.register_designation, till_id});
    if (!enrolled) {
        if (!enrolled.error().unanswered) designation_warning = enrolled.error().message;
        return base::fail(enrolled.error().message);
    }
    designation_accepted = true;
    designation_warning.reset();
    return {};
}

Outcome Till::redeem_value_document(ValueDocumentType type, std::int64_t number, std::int64_t amount_minor) {
    if (auto free = ensure_no_other_journal_gated_action_pending(); !free) return refuse(std::move(free).error());
    if (type != ValueDocumentType::Credit) return refuse(fmt::format("{} kan inte lösas in än", type.display_name()));
    if (receipt.lines.empty()) return refuse("Inget att betala - registrera minst en rad först");
    const std::int64_t due = amount_due(receipt);
    if (due <= 0) return refuse("Kvittot är redan betalt");
    // The designation before the note: a till refused its designation hears
    // so whether or not another till has spent the note meanwhile.
    if (!designation_accepted) {
        if (auto presented = present_designation(); !presented) return refuse(std::move(presented).error());
    }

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
    // Held for this receipt before its PAYMENT line, redeemed only once the
    // control unit has accepted the receipt.
    pending_redemption =
        PendingRedemption{type, document.number, document.amount_minor - due, document.amount_minor, std::nullopt};
    auto paid = pay(receipt::PaymentMethod::Credit, std::nullopt, std::nullopt);
    // A payment refused before its line leaves no note held.
    if (!paid && pending_redemption && !pending_redemption->receipt_number) pending_redemption.reset();
    return paid;
}

value_document::Claim Till::value_document_claim(std::uint64_t receipt_number) const {
    return value_document::Claim{till_config.register_designation, static_cast<std::int64_t>(receipt_number),
                                 till_id};
}

base::Result<void, std::string> Till::hold_value_document(receipt::PaymentMethod method, std::uint64_t receipt_number,
                                                          journal::JournalEvent& payment) {
    if (method != receipt::PaymentMethod::Credit || !pending_redemption) return {};
    PendingRedemption& note = *pending_redemption;
    // Another till may have taken the note since it was looked up: the store
    // decides, under its own lock, which receipt gets it.
    const auto held = value_documents->reserve(note.document_type, note.number, value_document_claim(receipt_number));
    if (!held) {
        pending_redemption.reset();
        if (held.error().message == value_document::designation_taken_text(till_config.register_designation)) {
            designation_warning = held.error().message;
            designation_accepted = false;
        }
        return base::fail(held.error().message);
    }
    note.receipt_number = receipt_number;
    // Optional keys: a reader that does not know them reads the payment as before.
    payment.data["value_document_type"] = std::string(note.document_type.code());
    payment.data["value_document_number"] = note.number;
    payment.data["value_document_amount_minor"] = note.amount_minor;
    return {};
}

void Till::release_value_document() {
    if (!pending_redemption) return;
    const PendingRedemption note = *std::exchange(pending_redemption, std::nullopt);
    if (!note.receipt_number) return;
    owed_value_documents.push_back(
        OwedValueDocument{note.document_type, note.number, *note.receipt_number, false, 0, true});
    settle_value_documents();
}

void Till::complete_redemption(std::uint64_t receipt_number, receipt::PaymentMethod method) {
    if (!pending_redemption) return;
    const PendingRedemption note = *std::exchange(pending_redemption, std::nullopt);
    if (method == receipt::PaymentMethod::Credit && note.receipt_number == receipt_number) {
        owed_value_documents.push_back(OwedValueDocument{note.document_type, note.number, receipt_number, true,
                                                         note.remainder_minor, false, false, note.amount_minor});
    } else if (note.receipt_number) {
        // Held for a payment that did not happen: another receipt was paid.
        owed_value_documents.push_back(
            OwedValueDocument{note.document_type, note.number, *note.receipt_number, false, 0, true});
    }
}

void Till::journal_value_document_step(const OwedValueDocument& owed, std::string_view step,
                                       const nlohmann::ordered_json& details) {
    journal::JournalEvent event;
    event.event_type = journal::JournalEventType::ValueDocument;
    event.data["step"] = std::string(step);
    event.data["receipt_number"] = owed.receipt_number;
    event.data["value_document_type"] = std::string(owed.document_type.code());
    event.data["value_document_number"] = owed.number;
    for (const auto& [key, value] : details.items()) event.data[key] = value;
    (void)journal.record(event);
}

void Till::settle_value_documents() {
    const std::string now = journal::local_time_text(journal.now());
    for (OwedValueDocument& owed : owed_value_documents) {
        const value_document::ValueDocumentType type = owed.document_type;
        const value_document::Claim claim = value_document_claim(owed.receipt_number);
        // A refusal is the store's last word: the step is dropped and the
        // journal says why. Silence leaves it owed.
        const auto refused = [&](const value_document::ValueDocumentError& e, std::string warning) {
            warn_about_value_document(e.unanswered ? warning + " - försöker igen senare" : std::move(warning));
            if (e.unanswered) return;
            journal_value_document_step(owed, "REFUSED", {{"error", e.message}});
            owed = OwedValueDocument{type, owed.number, owed.receipt_number};
        };
        if (owed.release) {
            if (const auto released = value_documents->release(type, owed.number, claim); !released) {
                if (!released.error().unanswered) {
                    // Nothing more can be done for it; the hold lapses by itself.
                    warn_about_value_document(fmt::format("VARNING: {} {} kunde inte släppas för kvitto {}: {}",
                                                          type.display_name(), owed.number, owed.receipt_number,
                                                          released.error().message));
                    owed.release = false;
                }
                continue;
            }
            journal_value_document_step(owed, "RELEASED", nlohmann::ordered_json::object());
            owed.release = false;
        }
        if (owed.redeem) {
            const auto redeemed = value_documents->redeem_reserved(type, owed.number, claim, now);
            if (!redeemed) {
                // The old note may still be valid in the store; a new one
                // beside it would let the same money be spent twice.
                const auto& e = redeemed.error();
                std::string warning = fmt::format("VARNING: kvitto {} betalt med {} {} men inlösen misslyckades: {}",
                                                  owed.receipt_number, type.display_name(), owed.number, e.message);
                if (e.unanswered) {
                    warn_about_value_document(warning + " - försöker igen senare");
                } else {
                    // The receipt stands paid with the note: the refusal is
                    // a conflict the shop must settle, never dropped. It
                    // stays owed, and the register keeps it too.
                    if (!owed.conflict) journal_value_document_step(owed, "CONFLICT", {{"error", e.message}});
                    owed.conflict = true;
                    warn_about_value_document(warning + " - tillgodo i konflikt, se värdehandlingarna i inställningarna");
                }
                continue;
            }
            journal_value_document_step(owed, "REDEEMED", nlohmann::ordered_json::object());
            owed.redeem = false;
            owed.conflict = false;
        }
        if (owed.remainder_minor > 0) {
            auto issued = value_documents->issue(type, owed.remainder_minor, now,
                                                 static_cast<std::int64_t>(owed.receipt_number), owed.number);
            if (!issued) {
                refused(issued.error(), fmt::format("VARNING: kvitto {}: nytt {} på {} kunde inte utfärdas: {}",
                                                    owed.receipt_number, type.display_name(), owed.remainder_minor,
                                                    issued.error().message));
                continue;
            }
            journal_value_document_step(owed, "REMAINDER_ISSUED",
                                        {{"issued_number", issued->number}, {"amount_minor", issued->amount_minor}});
            owed.remainder_minor = 0;
            issued_value_documents.push_back(std::move(*issued));
        }
    }
    std::erase_if(owed_value_documents, [](const OwedValueDocument& owed) { return owed.settled(); });
}

void Till::carry_owed_value_documents() {
    for (const OwedValueDocument& owed : owed_value_documents) {
        journal_value_document_step(owed, "OWED",
                                    {{"redeem", owed.redeem},
                                     {"remainder_minor", owed.remainder_minor},
                                     {"release", owed.release},
                                     {"conflict", owed.conflict},
                                     {"amount_minor", owed.amount_minor}});
    }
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
