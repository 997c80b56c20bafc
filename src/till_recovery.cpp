// Restoring the open receipt and the period figures from the open period's
// journal file after a restart.

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include "base/src/utf8.hpp"
#include "src/journal_damage.hpp"
#include "src/journal_fields.hpp"
#include "src/journal_gap.hpp"
#include "src/money.hpp"
#include "src/receipt_rebuild.hpp"
#include "src/till.hpp"
#include "src/till_control_unit.hpp"

namespace tovarn::till {
namespace {

using journal::JournalEventType;

using journal_fields::boolean;
using journal_fields::integer;
using journal_fields::text_view;

// What the recovery keeps of the events it must hold on to, so that the
// file is parsed once even though payments can only be judged once the unit
// has answered. Their texts are views that last the whole replay (see
// LastingTexts).
// The value document a payment names: a payment journaled before payments
// named theirs has none.
struct PaidWithDocument {
    value_document::ValueDocumentType type = value_document::ValueDocumentType::Credit;
    std::int64_t number = 0;
    std::int64_t amount_minor = 0;
    bool released = false;  // the store let it go after the payment was abandoned
};
struct PaymentEvent {
    std::int64_t receipt_number = 0;
    std::string_view method;
    std::int64_t amount_minor = 0;
    std::optional<std::int64_t> tendered_minor;
    std::optional<std::string_view> timestamp;
    std::optional<std::string_view> date_time;  // the minute the unit is sent, "YYYYMMDDHHMM"
    std::optional<PaidWithDocument> document;
};
struct Verification {
    receipt_rebuild::UnitAnswer answer;
    std::string_view control_unit_id;
    std::string_view control_code;
    std::optional<std::string_view> date_time;  // the minute sent to the unit, "YYYYMMDDHHMM"
};
struct LineCorrected {
    std::int64_t corrects_event_id = 0;
    bool removed = false;
    std::optional<std::int64_t> new_amount_minor;
};

LineCorrected read_correction(const journal_fields::Fields& e) {
    return LineCorrected{integer(e, "corrects_event_id").value_or(0), boolean(e, "removed") == true,
                         integer(e, "new_amount_minor")};
}

// Texts of a line that last as long as the period file's bytes: a text in
// them is taken as it stands, and one the full parser decoded, which lasts
// only until its next line, is copied.
class LastingTexts {
  public:
    explicit LastingTexts(std::string_view bytes) : bytes_(bytes) {}

    std::optional<std::string_view> operator()(const journal_fields::Fields& e, std::string_view key) {
        const auto text = text_view(e, key);
        if (!text || (!std::less<const char*>()(text->data(), bytes_.data()) &&
                      !std::less<const char*>()(bytes_.data() + bytes_.size(), text->data() + text->size())))
            return text;
        return copies_.emplace_back(*text);
    }

  private:
    std::string_view bytes_;
    std::deque<std::string> copies_;  // where each stays put as more are added
};

std::optional<value_document::ValueDocumentType> document_type(const journal_fields::Fields& e) {
    const auto code = text_view(e, "value_document_type");
    return code ? value_document::ValueDocumentType::from_code(*code) : std::nullopt;
}

PaymentEvent read_payment(const journal_fields::Fields& e, LastingTexts& text) {
    PaymentEvent payment{integer(e, "receipt_number").value_or(0), text(e, "method").value_or(""),
                         integer(e, "amount_minor").value_or(0), integer(e, "tendered_minor"), text(e, "timestamp"),
                         text(e, "date_time"), std::nullopt};
    const auto type = document_type(e);
    const auto number = integer(e, "value_document_number");
    const auto amount = integer(e, "value_document_amount_minor");
    if (type && number && amount) payment.document = PaidWithDocument{*type, *number, *amount};
    return payment;
}

// What the payments of the period left owed in the value-document store,
// as the journal's VALUE_DOCUMENT lines settle it step by step.
class OwedDocuments {
  public:
    explicit OwedDocuments(std::vector<OwedValueDocument>& owed) : owed_(owed) {}

    // An accepted payment: its note is to be redeemed and its remainder issued.
    void accepted(const PaymentEvent& payment) {
        if (!payment.document || payment.receipt_number <= 0) return;
        const PaidWithDocument& d = *payment.document;
        owed_.push_back(OwedValueDocument{d.type, d.number, static_cast<std::uint64_t>(payment.receipt_number), true,
                                          std::max<std::int64_t>(0, d.amount_minor - payment.amount_minor), false,
                                          false, d.amount_minor});
    }

    // A payment that never got the control unit's acceptance: its hold goes.
    void abandoned(const PaymentEvent& payment) {
        if (!payment.document || payment.document->released || payment.receipt_number <= 0) return;
        owed_.push_back(OwedValueDocument{payment.document->type, payment.document->number,
                                          static_cast<std::uint64_t>(payment.receipt_number), false, 0, true});
    }

    void step(const journal_fields::Fields& e, std::optional<PaymentEvent>& held) {
        const auto type = document_type(e);
        const auto number = integer(e, "value_document_number");
        const auto receipt = integer(e, "receipt_number");
        const auto step = text_view(e, "step");
        if (!type || !number || !receipt || *receipt <= 0 || !step) return;
        const auto receipt_number = static_cast<std::uint64_t>(*receipt);
        if (*step == "OWED") {
            owed_.push_back(OwedValueDocument{*type, *number, receipt_number, boolean(e, "redeem") == true,
                                              integer(e, "remainder_minor").value_or(0),
                                              boolean(e, "release") == true, boolean(e, "conflict") == true,
                                              integer(e, "amount_minor").value_or(0)});
            return;
        }
        if (*step == "RELEASED" && held && held->document && held->receipt_number == *receipt &&
            held->document->type == *type && held->document->number == *number) {
            held->document->released = true;
        }
        for (OwedValueDocument& owed : owed_) {
            if (owed.receipt_number != receipt_number || owed.document_type != *type || owed.number != *number) {
                continue;
            }
            if (*step == "REDEEMED") owed.redeem = owed.conflict = false;
            if (*step == "CONFLICT") owed.conflict = true;
            if (*step == "REMAINDER_ISSUED") owed.remainder_minor = 0;
            if (*step == "RELEASED") owed.release = false;
            if (*step == "REFUSED") owed = OwedValueDocument{*type, *number, receipt_number};
        }
    }

    void drop_settled() {
        std::erase_if(owed_, [](const OwedValueDocument& owed) { return owed.settled(); });
    }

  private:
    std::vector<OwedValueDocument>& owed_;
};

Verification read_verification(const journal_fields::Fields& e, LastingTexts& text) {
    return Verification{receipt_rebuild::read_unit_answer(e), text(e, "control_unit_id").value_or(""),
                        text(e, "control_code").value_or(""), text(e, "date_time")};
}

constexpr std::string_view kCutShortPayment = "payment cut short by a stop before the control unit answered";
constexpr std::string_view kCutShortCardCharge = "card charge cut short by a stop";

// The minute the receipt shows, "YYYY-MM-DD HH:MM": the one the control unit
// was sent, else the payment's own time stamp, so that a damaged line never
// leaves the receipt undated nor dated by the restart.
std::string sale_minute(const PaymentEvent& payment, const Verification* verification) {
    if (verification && verification->date_time) {
        if (auto shown = shown_minute(*verification->date_time)) return std::move(*shown);
    }
    if (payment.timestamp && payment.timestamp->size() >= 16) {
        std::string minute(payment.timestamp->substr(0, 16));
        minute[10] = ' ';
        return minute;
    }
    return {};
}

// The minute a payment cut short was first sent to the unit under: the one
// its PAYMENT line names, else (a line written before they named it) its
// time stamp's.
std::string first_sent_minute(const PaymentEvent& payment) {
    if (payment.date_time && shown_minute(*payment.date_time)) return std::string(*payment.date_time);
    if (!payment.timestamp || payment.timestamp->size() < 16) return {};
    std::string minute;
    for (const char c : payment.timestamp->substr(0, 16))
        if (c >= '0' && c <= '9') minute += c;
    return minute;
}

// What the till showed when the receipt was paid, as the receipt key and a
// printed receipt need it.
CashPaymentResult payment_result(const PaymentEvent& payment, const std::optional<Verification>& verification,
                                 receipt::PaymentMethod method, std::string register_serial_number) {
    CashPaymentResult paid;
    paid.tendered_minor = payment.tendered_minor;
    if (verification) {
        paid.control_unit_id = std::string(verification->control_unit_id);
        paid.control_code = std::string(verification->control_code);
    }
    paid.register_serial_number = std::move(register_serial_number);
    paid.sold_at = sale_minute(payment, verification ? &*verification : nullptr);
    paid.amount_minor = payment.amount_minor;
    paid.change_minor =
        payment.tendered_minor ? money::saturating_sub(*payment.tendered_minor, payment.amount_minor) : 0;
    paid.receipt_number = static_cast<std::uint64_t>(payment.receipt_number);
    paid.method = method;
    return paid;
}

// The types the replay acts on: every other line is passed over unparsed
// when its type can be read from its head.
bool replayed(JournalEventType type) {
    switch (type) {
        case JournalEventType::LineAdded:
        case JournalEventType::LineCorrected:
        case JournalEventType::Payment:
        case JournalEventType::ControlUnitVerification:
        case JournalEventType::ReceiptDistribution:
        case JournalEventType::ChangeFundRegistered:
        case JournalEventType::ReceiptCopy:
        case JournalEventType::ValueDocument:
        case JournalEventType::ReceiptNumberUnused:
        case JournalEventType::CardPayment:
        // Once a start: what the unit had signed then.
        case JournalEventType::ControlUnitIdentity:
            return true;
        default:
            return false;
    }
}

// A sale line as the recovery rebuilds it: for the period figures and for
// the receipt it restores.
struct RecoveredLine {
    ReplayLine replay;
    receipt::ReceiptLine line;
};
using Rebuild = receipt_rebuild::ReceiptRebuild<RecoveredLine, PaymentEvent>;

}  // namespace

void Till::recover_from_journal() {
    // Bytes, not text: a line cut inside a character must not cost the lines before it.
    auto file = journal.take_period_lines_at_start();
    if (!file) file = journal::read_period_lines(journal.journal_dir(), journal.period_number());
    if (!file) return;

    journal_fields::LineReader reader;
    // The clock is checked against the last line's time from the first key on.
    for (auto it = file->lines.rbegin(); it != file->lines.rend(); ++it) {
        const journal_fields::Fields* last = reader.read(base::utf8::trim_end(file->line(*it)));
        if (last == nullptr) continue;
        if (const auto stamped = text_view(*last, "timestamp")) latest_journal_time = std::string(*stamped);
        break;
    }
    LastingTexts lasting(file->bytes.view());
    // The type a parsed line names; none for a type that is not known.
    auto type_of = [](const journal::PeriodLine& line,
                      const journal_fields::Fields& fields) -> std::optional<JournalEventType> {
        // A type read from the head is the one the parse gives.
        if (line.event_type) return line.event_type;
        const auto name = text_view(fields, "event_type");
        return name ? journal::event_type_from_name(*name) : std::nullopt;
    };
    // The line's members and the type they name; none for a line that does
    // not parse or names no known type.
    auto parse = [&](const journal::PeriodLine& line)
        -> std::optional<std::pair<JournalEventType, const journal_fields::Fields*>> {
        const journal_fields::Fields* fields = reader.read(base::utf8::trim_end(file->line(line)));
        if (!fields) return std::nullopt;
        const auto type = type_of(line, *fields);
        if (!type) return std::nullopt;
        return std::pair{*type, fields};
    };
    // Judged by the parsed type, so that a product that happens to be
    // called CONTROL_UNIT_VERIFICATION changes nothing.
    auto from_control_unit = [](JournalEventType type) {
        return type == JournalEventType::ControlUnitVerification || type == JournalEventType::ControlUnitIdentity;
    };
    // A till that registers its receipts holds every payment until the unit
    // answers, also before the period's first verification: a payment the
    // unit never registered must not count as paid after a crash. Known
    // before the replay, so that no event need be kept until the end.
    const bool registers_receipts =
        control_unit.has_value() || std::any_of(file->lines.begin(), file->lines.end(), [&](const auto& line) {
            if (line.event_type && !from_control_unit(*line.event_type)) return false;
            const auto parsed = parse(line);
            return parsed && from_control_unit(parsed->first);
        });

    Rebuild rebuild(registers_receipts);
    rebuild.lines().reserve(
        static_cast<std::size_t>(std::count_if(file->lines.begin(), file->lines.end(), [](const auto& line) {
            return !line.event_type || line.event_type == JournalEventType::LineAdded;
        })));
    // The last paid receipt, until something shows it was handed out. Only
    // the last of a day can be waiting, so its printable form is made once,
    // at the end; the memory of its parts serves receipt after receipt.
    struct Paid {
        PaymentEvent payment;
        std::optional<Verification> verification;
        receipt::PaymentMethod method = receipt::PaymentMethod::Cash;
        std::vector<receipt::ReceiptLine> lines;
    } paid;
    bool waiting = false;
    std::vector<ReplayLine> booked;
    std::vector<std::pair<std::string, std::int64_t>> booked_payment(1);

    // Card charges by receipt number, until an outcome, the operator's
    // answer or the receipt's acceptance settles them.
    std::map<std::int64_t, InterruptedCardCharge> card_charges;
    auto name_number = [&](const journal_fields::Fields& e) {
        const auto number = integer(e, "receipt_number");
        if (number && *number > 0)
            highest_receipt_number_named = std::max(highest_receipt_number_named, static_cast<std::uint64_t>(*number));
        return number.value_or(0);
    };
    auto note_unused = [&](std::uint64_t number) {
        if (std::find(unused_receipt_numbers.begin(), unused_receipt_numbers.end(), number) ==
            unused_receipt_numbers.end())
            unused_receipt_numbers.push_back(number);
    };

    OwedDocuments owed(owed_value_documents);
    auto accept = [&](const PaymentEvent& payment, const Verification* verification,
                      receipt_rebuild::OpenLines<RecoveredLine>& lines) {
        card_charges.erase(payment.receipt_number);
        owed.accepted(payment);
        booked.clear();
        lines.for_each([&](const RecoveredLine& line) { booked.push_back(line.replay); });
        booked_payment.front().first = payment.method;
        booked_payment.front().second = payment.amount_minor;
        book_receipt(booked, booked_payment);
        waiting = false;
        const auto method = receipt::PaymentMethod::from_name(payment.method);
        // A charge booked without the unit's codes has no receipt to hand out.
        if (!method || payment.receipt_number <= 0 || (verification && !verification->answer.registered)) return;
        paid.payment = payment;
        if (verification)
            paid.verification = *verification;
        else
            paid.verification.reset();
        paid.method = *method;
        paid.lines.clear();
        lines.take([&](RecoveredLine&& line) { paid.lines.push_back(std::move(line.line)); });
        waiting = true;
    };

    // What the file lost is found in this same read: a second one would cost
    // a long day's start-up as much again.
    journal_damage::LostLineFinder lost(file->bytes.view());
    journal_gap::UnitCountAccounted unit_count;
    for (const journal::PeriodLine& line : file->lines) {
        // A stored receipt layout is most of a day's file and means nothing
        // here: it is taken as its head says.
        if (line.event_type && !replayed(*line.event_type)) {
            lost.readable(line, line.event_id);
            continue;
        }
        const std::string_view text = base::utf8::trim_end(file->line(line));
        const journal_fields::Fields* fields = reader.read(text);
        if (!fields) {
            lost.unreadable(line, text);
            continue;
        }
        lost.readable(line, integer(*fields, "event_id"));
        const auto type = type_of(line, *fields);
        if (!type) continue;
        const journal_fields::Fields& e = *fields;
        unit_count.event(*type, e);
        switch (*type) {
            case JournalEventType::LineAdded: {
                waiting = false;  // the next sale began, so the last receipt was handed out
                journal_fields::LineAdded added = journal_fields::read_line_added(e);
                receipt::ReceiptLine& added_line = added.line;
                added_line.event_id = added_line.event_id.value_or(0);
                const auto group = product_groups.find(added_line.product_group_number);
                const product_group::ProductGroup* g = group == product_groups.end() ? nullptr : &group->second;
                added_line.vat_rate = added.vat_rate.value_or(g ? g->vat_rate : 0.25);
                added_line.product_group_name = added.name ? std::move(*added.name) : g ? g->name : std::string();
                const bool is_service = added.is_service.value_or(g ? g->is_service : false);
                const std::uint64_t id = *added_line.event_id;
                rebuild.lines().add(id, RecoveredLine{ReplayLine{id, added_line.amount_minor, added_line.vat_rate,
                                                                 added_line.product_group_number, added_line.quantity,
                                                                 is_service},
                                                      std::move(added_line)});
                break;
            }
            case JournalEventType::LineCorrected: {
                const LineCorrected correction = read_correction(e);
                if (correction.corrects_event_id < 0) break;  // no line carries a negative id
                const auto id = static_cast<std::uint64_t>(correction.corrects_event_id);
                if (correction.removed) {
                    rebuild.lines().remove(id);
                } else if (correction.new_amount_minor) {
                    if (RecoveredLine* corrected = rebuild.lines().find(id)) {
                        corrected->replay.amount_minor = *correction.new_amount_minor;
                        (void)receipt::set_corrected_amount(corrected->line, *correction.new_amount_minor);
                    }
                }
                break;
            }
            case JournalEventType::ReceiptNumberUnused: {
                const std::int64_t number = name_number(e);
                if (number <= 0) break;
                note_unused(static_cast<std::uint64_t>(number));
                if (rebuild.held() && rebuild.held()->receipt_number == number) {
                    owed.abandoned(*rebuild.held());
                    rebuild.held().reset();
                }
                break;
            }
            case JournalEventType::CardPayment: {
                const std::int64_t number = name_number(e);
                const std::string_view step = text_view(e, "step").value_or("");
                if (step == "STARTED") {
                    InterruptedCardCharge& charge = card_charges[number];
                    charge = InterruptedCardCharge{};
                    charge.receipt_number = static_cast<std::uint64_t>(std::max<std::int64_t>(number, 0));
                    charge.amount_minor = integer(e, "amount_minor").value_or(0);
                    charge.started_at = std::string(text_view(e, "timestamp").value_or(""));
                } else if (step == "APPROVED") {
                    if (const auto charge = card_charges.find(number); charge != card_charges.end())
                        charge->second.approved = true;
                } else if (step == "FAILED" || step == "VOIDED" || step == "CHECKED") {
                    card_charges.erase(number);
                }
                break;
            }
            case JournalEventType::Payment:
                (void)name_number(e);
                // An attempt the unit never answered gives up its hold.
                if (rebuild.held()) owed.abandoned(*rebuild.held());
                rebuild.payment(read_payment(e, lasting),
                                [&](const PaymentEvent& payment, const receipt_rebuild::UnitAnswer*,
                                    receipt_rebuild::OpenLines<RecoveredLine>& lines) {
                                    accept(payment, nullptr, lines);
                                });
                break;
            case JournalEventType::ControlUnitVerification: {
                const Verification verification = read_verification(e, lasting);
                rebuild.answer(verification.answer,
                               [&](const PaymentEvent& payment, const receipt_rebuild::UnitAnswer*,
                                   receipt_rebuild::OpenLines<RecoveredLine>& lines) {
                                   accept(payment, &verification, lines);
                               });
                break;
            }
            case JournalEventType::ReceiptDistribution:
                waiting = false;
                break;
            case JournalEventType::ChangeFundRegistered:
                if (const auto amount = integer(e, "change_fund_minor")) change_fund_minor = *amount;
                break;
            case JournalEventType::ValueDocument:
                owed.step(e, rebuild.held());
                break;
            case JournalEventType::ReceiptCopy:
                if (boolean(e, "success") == true) {
                    receipt_copies_count += 1;
                    receipt_copies_total_minor = money::saturating_add(receipt_copies_total_minor,
                                                                       integer(e, "total_minor").value_or(0));
                }
                break;
            default:
                break;
        }
    }
    journal_lost_lines = lost.finish();
    unit_count_accounted = unit_count.most();
    // A payment still held was never answered: its lines stay open, and the
    // unit, which may have signed it, is asked again at the start
    // (settle_interrupted_payments) with the receipt as it was paid.
    const auto& held = rebuild.held();
    std::int64_t open_total = 0;
    rebuild.lines().for_each(
        [&](const RecoveredLine& line) { open_total = money::saturating_add(open_total, line.line.amount_minor); });
    const auto held_method = held ? receipt::PaymentMethod::from_name(held->method) : std::nullopt;
    if (held && held->receipt_number > 0 && held_method && held->amount_minor == open_total &&
        !(held->document && held->document->released)) {
        CutShortPayment cut_short{static_cast<std::uint64_t>(held->receipt_number), *held_method,
                                  held->amount_minor, held->tendered_minor, first_sent_minute(*held), std::nullopt};
        if (const auto& d = held->document) {
            cut_short.redemption = PendingRedemption{d->type, d->number,
                                                     std::max<std::int64_t>(0, d->amount_minor - held->amount_minor),
                                                     d->amount_minor, cut_short.receipt_number};
        }
        cut_short_payment = std::move(cut_short);
    } else if (held) {
        // Not the receipt that was paid (or given up before the stop): its
        // number, which may have reached the unit, is never used again, and
        // settle_interrupted_payments writes the line that says so.
        owed.abandoned(*held);
        if (held->receipt_number > 0)
            cut_short_receipt_numbers.emplace_back(static_cast<std::uint64_t>(held->receipt_number),
                                                   std::string(kCutShortPayment));
    }
    // A customer may have paid by card for a receipt that never was: the
    // operator is asked, and the charge's number is never a receipt.
    for (auto& [number, charge] : card_charges) {
        const auto cut_short = static_cast<std::uint64_t>(std::max<std::int64_t>(number, 0));
        if (cut_short > 0 && std::find(unused_receipt_numbers.begin(), unused_receipt_numbers.end(), cut_short) ==
                                 unused_receipt_numbers.end() &&
            !(held && held->receipt_number == number))
            cut_short_receipt_numbers.emplace_back(cut_short, std::string(kCutShortCardCharge));
        interrupted_card_charges.push_back(std::move(charge));
    }
    owed.drop_settled();
    if (!rebuild.lines().empty()) {
        receipt = receipt::Receipt{};
        rebuild.lines().take([&](RecoveredLine&& line) { receipt.lines.push_back(std::move(line.line)); });
    } else if (waiting) {
        // Paid and registered but not yet handed out: it waits for the
        // receipt key as it did before the restart.
        receipt = receipt::Receipt{};
        receipt.lines = std::move(paid.lines);
        (void)receipt.pay(paid.method, paid.payment.amount_minor);
        pending_receipt_print =
            PendingReceiptPrint{receipt, payment_result(paid.payment, paid.verification, paid.method,
                                                        control_unit ? control_unit->serial_number : std::string())};
    }
}

}  // namespace tovarn::till
