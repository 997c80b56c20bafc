// The key handler: key events, bound functions, the entry buffer, scanner
// lines and the browser's selections.

#include <iostream>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "base/src/checked_math.hpp"
#include "base/src/decimal.hpp"
#include "base/src/quoted.hpp"
#include "base/src/utf8.hpp"
#include "src/till.hpp"
#include "src/value_document_qr.hpp"

namespace tovarn::till {
namespace {

using key_bindings::BoundFunction;
using key_bindings::Payload;

constexpr std::size_t kMaxBuffer = 9;
constexpr std::uint64_t kBreakBit = std::uint64_t{1} << 32;
constexpr std::uint64_t kCapsLockBit = std::uint64_t{1} << 40;

// A whole number as the buffer holds it: an optional sign, then digits only,
// within 64 signed bits.
std::optional<std::int64_t> whole_number(std::string_view text) {
    return base::parse_signed_decimal<std::int64_t>(text);
}

// An optional sign, then at least one digit.
bool is_decimal_syntax(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The buffer as öre with `decimals` decimals; none when it would not fit 64
// bits. A part that is no number at all counts as 0.
std::optional<std::int64_t> checked_amount(std::string_view text, unsigned decimals) {
    auto part = [](std::string_view digits) -> std::optional<std::int64_t> {
        if (const auto n = whole_number(digits)) return n;
        return is_decimal_syntax(digits) ? std::nullopt : std::optional<std::int64_t>(0);
    };
    if (decimals == 0) return part(text);
    const auto comma = text.find(',');
    const auto units = part(text.substr(0, comma));
    if (!units) return std::nullopt;
    std::optional<std::int64_t> scaled = 0;
    if (*units != 0) {
        const auto scale = base::checked_pow10(decimals);
        scaled = scale ? base::checked_mul(*units, *scale) : std::nullopt;
    }
    if (!scaled || comma == std::string_view::npos) return scaled;
    std::string fraction(text.substr(comma + 1));
    if (fraction.size() < decimals) fraction.append(decimals - fraction.size(), '0');
    const auto f = part(fraction);
    return f ? base::checked_add(*scaled, *f) : std::nullopt;
}

bool is_question_checked(std::uint32_t c) {
    return (c >= code::kFirstGroupKey && c <= code::kLastGroupKey) || c == code::kCash || c == code::kCard ||
           c == code::kSwish || c == code::kInvoice || c == code::kXReport || c == code::kZReport ||
           c == code::kJournalPrint || c == code::kChangeFund;
}

bool is_question_checked(BoundFunction f) {
    switch (f) {
        case BoundFunction::Vgrp:
        case BoundFunction::Product:
        case BoundFunction::Pay:
        case BoundFunction::PayCard:
        case BoundFunction::PaySwish:
        case BoundFunction::PayInvoice:
        case BoundFunction::PayCredit:
        case BoundFunction::XReport:
        case BoundFunction::ZReport:
        case BoundFunction::JournalPrint:
            return true;
        default:
            return false;
    }
}

std::optional<BoundFunction> same_as_bound(std::uint32_t c) {
    switch (c) {
        case code::kClear:
            return BoundFunction::Clear;
        case code::kCard:
            return BoundFunction::PayCard;
        case code::kSwish:
            return BoundFunction::PaySwish;
        case code::kInvoice:
            return BoundFunction::PayInvoice;
        case code::kXReport:
            return BoundFunction::XReport;
        case code::kZReport:
            return BoundFunction::ZReport;
        case code::kJournalPrint:
            return BoundFunction::JournalPrint;
        case code::kTabSelect:
            return BoundFunction::TabSelect;
        case code::kChangeFund:
            return BoundFunction::ChangeFund;
        default:
            return std::nullopt;
    }
}

bool is_report(std::uint32_t c) {
    return c == code::kXReport || c == code::kZReport || c == code::kJournalPrint;
}

// Any outcome that is a result, as an Outcome.
template <typename R>
Outcome with_result(R r) {
    if (!r) return base::fail(std::move(r).error());
    return std::optional<TillResult>(std::move(*r));
}

Outcome none() {
    return std::optional<TillResult>();
}

Outcome from_status(Status s) {
    if (!s) return base::fail(std::move(s).error());
    return none();
}

// The subtotal key, bound or fixed: the service code typed on an empty
// receipt starts the journal export instead. A paid receipt that waits for
// its hand-out is a sale already done, so the code exports there too; the
// receipt goes on waiting, since the export changes nothing of the till.
Outcome subtotal_or_export(Till& till) {
    const auto typed = till.amount_buffer_as_plain_int();
    const bool sale_done = till.receipt.lines.empty() || till.pending_receipt_print;
    if (sale_done && till.service_code && typed && *typed >= 0 &&
        static_cast<std::uint64_t>(*typed) == *till.service_code) {
        till.buffer.clear();
        TillResult result;
        result.skvfs_export = till.skvfs_export_all();
        return std::optional<TillResult>(std::move(result));
    }
    return from_status(till.subtotal());
}

// When a command is done, what the till asked about a receipt that is no
// longer open (paid, handed out or emptied of its lines) is asked no more:
// the credit note's check digits belong to the receipt they were to pay.
class ReceiptQuestions {
  public:
    explicit ReceiptQuestions(Till& till) : till_(till) {}
    ReceiptQuestions(const ReceiptQuestions&) = delete;
    ReceiptQuestions& operator=(const ReceiptQuestions&) = delete;
    ~ReceiptQuestions() {
        if (till_.receipt.closed || till_.receipt.lines.empty()) till_.credit_awaiting_checksum_minor.reset();
    }

  private:
    Till& till_;
};

}  // namespace

bool has_hardcoded_meaning(std::uint32_t function_code) {
    return (function_code >= code::kDigit0 && function_code <= code::kDigit9) ||
           function_code == code::kDecimalSeparator;
}

std::uint64_t key_event_word(std::uint32_t scancode, keyboard::KeyEventType type, bool caps_lock) {
    return scancode | (type == keyboard::KeyEventType::Break ? kBreakBit : 0) |
           (caps_lock ? kCapsLockBit : 0);
}

std::uint32_t Till::function_code(std::uint32_t scancode) const {
    const auto it = scancode_map.find(scancode);
    return it == scancode_map.end() ? scancode : it->second;
}

void Till::check_clock() {
    std::string now = journal::local_time_text(journal.now());
    if (now >= latest_journal_time) {
        clock_warning.reset();
        latest_journal_time = std::move(now);
        return;
    }
    std::string warning = fmt::format("Klockan går efter: den visar {}, journalens senaste tid är {} - ställ klockan",
                                      now, latest_journal_time);
    if (warning != clock_warning) std::cerr << warning << '\n' << std::flush;
    clock_warning = std::move(warning);
}

Outcome Till::handle(std::uint64_t key_event) {
    const ReceiptQuestions receipt_questions(*this);
    check_clock();
    const auto c = function_code(static_cast<std::uint32_t>(key_event & 0xFFFFFFFFu));
    const bool released = (key_event & kBreakBit) != 0;
    const bool caps_lock = (key_event & kCapsLockBit) != 0;

    if (c == code::kShift || c == code::kCtrl || c == code::kCmd) {
        if (released)
            held_modifiers.erase(c);
        else
            held_modifiers.insert(c);
        return none();
    }
    if (!released) {
        // The modifiers count as they were when the key went down.
        key_down_modifiers[c] = {held_modifiers.contains(code::kShift), held_modifiers.contains(code::kCtrl),
                                 held_modifiers.contains(code::kCmd), caps_lock};
        return none();
    }
    return note_kept_entry(key_released(c));
}

Outcome Till::note_kept_entry(Outcome outcome) {
    entry_kept_after_refusal = !outcome && !buffer.empty();
    return outcome;
}

Outcome Till::key_released(std::uint32_t c) {
    key_bindings::Modifiers modifiers;
    if (const auto down = key_down_modifiers.find(c); down != key_down_modifiers.end()) {
        modifiers = down->second;
        key_down_modifiers.erase(down);
    }
    const key_bindings::KeyBinding* binding = key_bindings.find(c, modifiers);

    if (binding == nullptr) {
        if (c == code::kYes || c == code::kNo) return answer_yes_no(c == code::kYes);
        if (c == code::kReceipt) return receipt_key();
    }

    bool closed_electronically = false;
    if (is_question_checked(c) || (binding != nullptr && is_question_checked(binding->function))) {
        if (journal.pending()) return refuse(std::string(kAnswerTheJournalFirst));
        if (pending_z_report_print)
            return refuse("Z-rapportens utskrift väntar på Ja eller Nej - svara först");
        if (pending_control_unit_decision)
            return refuse(std::string(kAnswerTheControlUnitFirst));
        if (pending_grand_total_minor) return refuse("Grand total väntar på Ja eller Nej - svara först");
        if (!interrupted_card_charges.empty()) return refuse(std::string(kAnswerTheCardChargeFirst));
        if (pending_receipt_print) {
            close_sluss_electronically();
            closed_electronically = true;
            // The hand-out's own line may have failed and opened the
            // journal's question: the key waits for it, its entry kept.
            if (journal.pending()) return refuse(std::string(kAnswerTheJournalFirst));
        }
        if (c != code::kJournalPrint && journal_print_first_z) {
            return refuse(
                "Journalutskriften väntar på sista Z-numret - slå numret och tryck Journal, eller C för att "
                "avbryta");
        }
    }
    if (is_report(c) && !receipt.lines.empty() && !receipt.closed) {
        return refuse("Det går inte att ta en rapport medan ett kvitto är öppet - betala eller rensa först");
    }

    Outcome outcome =
        binding != nullptr ? dispatch_bound_function(binding->function, binding->payload) : fixed_function(c);
    if (closed_electronically && outcome && *outcome) {
        (*outcome)->receipt_distribution = {ReceiptDistribution::Kind::Electronic, std::string(kGreenBin)};
    }
    return outcome;
}

Outcome Till::answer_yes_no(bool yes) {
    if (pending_z_report_print) return resolve_z_report_print_decision(yes);
    // The journal's question goes before the control unit's: a registration
    // settled while its own journal line waits could be journaled as lost.
    if (pending_control_unit_decision && !journal.pending()) return resolve_control_unit_decision(yes);
    if (pending_grand_total_minor && !journal.pending()) return resolve_grand_total_decision(yes);
    if (!interrupted_card_charges.empty() && !journal.pending()) return resolve_interrupted_card_charge(yes);
    return resolve_journal_decision(yes);
}

Outcome Till::receipt_key() {
    if (pending_receipt_print) return resolve_receipt_print_via_receipt_key();
    if (const auto number = amount_buffer_as_plain_int()) return with_result(receipt_copy(*number));
    return none();
}

Outcome Till::fixed_function(std::uint32_t c) {
    if (c >= code::kDigit0 && c <= code::kDigit9) {
        return from_status(append_digit(std::string(1, static_cast<char>('0' + (c - code::kDigit0)))));
    }
    switch (c) {
        case code::kSubtotal:
            return subtotal_or_export(*this);
        case code::kCash:
            return pay_cash();
        case code::kDecimalSeparator:
            return from_status(append_decimal_separator());
        default:
            break;
    }
    // The other keys do what the bound function of the same name does without a payload.
    if (const auto function = same_as_bound(c)) return dispatch_bound_function(*function, std::nullopt);
    return none();
}

base::Result<std::int64_t, TillError> Till::payload_number(const std::optional<Payload>& payload) const {
    if (!payload) return refuse("Knappen saknar värde - kontrollera knappens inställning");
    if (const auto* literal = std::get_if<key_bindings::Literal>(&*payload)) return literal->value;
    if (std::holds_alternative<key_bindings::FromBuffer>(*payload)) {
        if (const auto n = amount_buffer_as_plain_int()) return *n;
        return refuse("Inget nummer inslaget - slå det på siffertangenterna först");
    }
    return refuse(fmt::format("Knappen behöver ett tal men har texten {} - kontrollera knappens inställning",
                              base::quoted(std::get<key_bindings::Text>(*payload).text)));
}

Outcome Till::dispatch_bound_function(BoundFunction function, const std::optional<Payload>& payload) {
    switch (function) {
        case BoundFunction::Vgrp: {
            const auto g = payload_number(payload);
            if (!g) return base::fail(g.error());
            // Checked at full width: a number beyond 32 bits names no group.
            if (*g < std::numeric_limits<std::int32_t>::min() ||
                *g > std::numeric_limits<std::int32_t>::max()) {
                return refuse(fmt::format("Okänd varugrupp {}", *g));
            }
            const auto group = static_cast<std::int32_t>(*g);
            if (unknown_barcode) return with_result(register_product(*unknown_barcode, group));
            return with_result(register_line(group));
        }
        case BoundFunction::Product: {
            const auto* sku = payload ? std::get_if<key_bindings::Text>(&*payload) : nullptr;
            if (sku == nullptr) {
                return refuse("Knappen för en vara saknar artikelnummer - kontrollera knappens inställning");
            }
            const auto found = product_lookup->find_by_sku(sku->text);
            if (!found)
                return refuse(fmt::format("Varuregistret kunde inte läsas: {}", found.error().message));
            if (!*found) {
                return refuse(
                    fmt::format("Ingen vara med artikelnummer {} - kontrollera knappens inställning",
                                base::quoted(sku->text)));
            }
            return sell_product(**found);
        }
        case BoundFunction::TenkeyDigit: {
            const auto n = payload_number(payload);
            if (!n) return base::fail(n.error());
            return from_status(append_digit(std::to_string(*n)));
        }
        case BoundFunction::Multiply: {
            const auto n = amount_buffer_as_plain_int();
            if (!n) return none();
            buffer.clear();
            const std::int64_t q = *n >= std::numeric_limits<std::int32_t>::min() &&
                                           *n <= std::numeric_limits<std::int32_t>::max()
                                       ? *n
                                       : std::numeric_limits<std::int32_t>::max();
            if (q < 1 || q > receipt::Receipt::kMaxQuantity) {
                return refuse(
                    fmt::format("Quantity must be 1-{}, got {}", receipt::Receipt::kMaxQuantity, q));
            }
            pending_quantity = static_cast<std::uint32_t>(q);
            return none();
        }
        case BoundFunction::VoidLine:
            return with_result(void_line());
        case BoundFunction::CardReconciliation: {
            if (!receipt.lines.empty()) {
                return refuse("Avstämning kan inte göras mitt i ett kvitto - avsluta eller rensa det först");
            }
            TillResult result;
            result.terminal_log = run_card_terminal_report(card_payment::TerminalReportKind::RECONCILIATION);
            return std::optional<TillResult>(std::move(result));
        }
        case BoundFunction::Subtotal:
            return subtotal_or_export(*this);
        case BoundFunction::Clear:
            clear();
            return none();
        case BoundFunction::Pay:
            return pay_cash();
        case BoundFunction::PayCard:
            return pay_card();
        case BoundFunction::PaySwish:
            return pay(receipt::PaymentMethod::Swish, std::nullopt, std::nullopt);
        case BoundFunction::PayInvoice:
            return pay(receipt::PaymentMethod::Invoice, std::nullopt, std::nullopt);
        case BoundFunction::PayCredit:
            return pay_with_credit_note();
        case BoundFunction::Yes:
            return answer_yes_no(true);
        case BoundFunction::No:
            return answer_yes_no(false);
        case BoundFunction::XReport:
            return with_result(x_report());
        case BoundFunction::ZReport:
            return with_result(z_report());
        case BoundFunction::JournalPrint:
            return with_result(journal_print());
        case BoundFunction::ChangeFund:
            return register_change_fund();
        case BoundFunction::Receipt:
            return receipt_key();
        case BoundFunction::TabSelect: {
            if (!payload) return from_status(select_tab(std::nullopt));
            const auto tab = payload_number(payload);
            if (!tab) return base::fail(tab.error());
            return from_status(select_tab(*tab));
        }
        case BoundFunction::OpenUrl:
            return none();
    }
    return none();
}

Outcome Till::pay_with_credit_note() {
    if (credit_awaiting_checksum_minor) {
        const std::string checksum = std::move(buffer);
        buffer.clear();
        const auto verified = value_documents->verify_manual(value_document::ValueDocumentType::Credit,
                                                             *credit_awaiting_checksum_minor, checksum);
        if (!verified) return refuse(verified.error().message);
        if (const auto* refused =
                std::get_if<value_document::ValueDocumentVerification::Refused>(&verified->value)) {
            return refuse(refused->reason);
        }
        const auto& valid = std::get<value_document::ValueDocumentVerification::Valid>(verified->value);
        credit_awaiting_checksum_minor.reset();
        return redeem_value_document(valid.doc_type, valid.number, valid.amount_minor);
    }
    if (receipt.lines.empty()) return refuse("Inget att betala - registrera minst en rad först");
    const std::int64_t amount = amount_buffer_minor();
    if (amount <= 0) return refuse("Knappa in tillgodots belopp, tryck sedan TILLGODO");
    credit_awaiting_checksum_minor = amount;
    buffer.clear();
    return std::optional<TillResult>(TillResult{});
}

Status Till::append_digit(std::string_view text) {
    if (buffer.size() >= kMaxBuffer) return refuse("Beloppet är för långt");
    const auto comma = buffer.find(',');
    if (decimal_places > 0 && comma != std::string::npos && buffer.size() - comma - 1 >= decimal_places) {
        return refuse("Beloppet har redan alla decimaler");
    }
    std::string typed = buffer + std::string(text);
    // A whole number typed in one piece (a key bound to a number) may not
    // bring more decimals than the till takes, nor an amount beyond 64 bits.
    if (decimal_places > 0 && comma != std::string::npos && typed.size() - comma - 1 > decimal_places) {
        return refuse("Beloppet har redan alla decimaler");
    }
    if (!checked_amount(typed, decimal_places)) return refuse("Beloppet är för långt");
    buffer = std::move(typed);
    return {};
}

Status Till::append_decimal_separator() {
    if (decimal_places == 0) return refuse("Decimaler är inte påslagna i kassan");
    if (buffer.find(',') != std::string::npos) return refuse("Beloppet har redan ett decimaltecken");
    if (buffer.size() >= kMaxBuffer) return refuse("Beloppet är för långt");
    buffer += ',';
    return {};
}

std::int64_t Till::amount_buffer_minor() const {
    return checked_amount(buffer, decimal_places).value_or(0);
}

std::optional<std::int64_t> Till::amount_buffer_as_plain_int() const {
    return whole_number(buffer);
}

void Till::clear() {
    buffer.clear();
    journal_print_first_z.reset();
    unknown_barcode.reset();
    pending_quantity.reset();
    selected_line_event_id.reset();
    credit_awaiting_checksum_minor.reset();
}

Status Till::select_tab(std::optional<std::int64_t> tab) {
    if (!tab) {
        tab = amount_buffer_as_plain_int();
        if (!tab) return refuse("Inget fliknummer inslaget - slå numret på siffertangenterna först");
    }
    if (*tab < 0) return refuse(fmt::format("Fliken finns inte: {}", *tab));
    active_tab_index = static_cast<std::uint64_t>(*tab);
    return {};
}

Status Till::select_line(std::uint64_t event_id) {
    for (const auto& line : receipt.lines) {
        if (line.event_id == event_id) {
            selected_line_event_id = event_id;
            return {};
        }
    }
    selected_line_event_id.reset();
    return refuse(fmt::format("Ingen rad med event_id {} på kvittot", event_id));
}

Outcome Till::device_event(std::string_view device_type, std::string_view raw_value) {
    // No barcode or value document comes near this; a longer value would only
    // be copied into every browser's state.
    constexpr std::size_t kMaxValueBytes = 4096;
    if (raw_value.size() > kMaxValueBytes) {
        return refuse(fmt::format("Värdet från {} är för långt ({} byte)", base::utf8::lossy(device_type),
                                  raw_value.size()));
    }
    // Scanners send bytes; everything after this sees text.
    const std::string value = base::utf8::lossy(raw_value);
    if (value.empty()) return refuse(fmt::format("Tomt värde från {}", base::utf8::lossy(device_type)));

    const ReceiptQuestions receipt_questions(*this);
    check_clock();
    // A paid receipt waiting for the receipt key is closed without paper, as
    // any key of the next sale closes it.
    const bool closed_electronically = pending_receipt_print && ensure_no_other_journal_gated_action_pending();
    if (closed_electronically) close_sluss_electronically();
    Outcome outcome = sell_scanned(value);
    if (closed_electronically && outcome) {
        if (!*outcome) *outcome = TillResult{};
        (*outcome)->receipt_distribution = {ReceiptDistribution::Kind::Electronic, std::string(kGreenBin)};
    }
    return note_kept_entry(std::move(outcome));
}

Outcome Till::sell_scanned(const std::string& value) {
    if (value_documents->is_enabled() && value_document_qr::looks_like_value_document(value)) {
        const auto verified = value_documents->verify_qr(value);
        if (!verified) return refuse(verified.error().message);
        if (const auto* refused =
                std::get_if<value_document::ValueDocumentVerification::Refused>(&verified->value)) {
            return refuse(refused->reason);
        }
        const auto& valid = std::get<value_document::ValueDocumentVerification::Valid>(verified->value);
        return redeem_value_document(valid.doc_type, valid.number, valid.amount_minor);
    }
    const auto found = product_lookup->find_by_barcode(value);
    if (!found) return refuse(fmt::format("Varuregistret kunde inte läsas: {}", found.error().message));
    if (*found) return sell_product(**found);
    unknown_barcode = value;
    // The product's price is typed next: digits typed before the scan are no part of it.
    buffer.clear();
    return none();
}

bool Till::is_receipt_key(std::uint32_t scancode) const {
    const auto c = function_code(scancode);
    const key_bindings::KeyBinding* plain = key_bindings.find(c, key_bindings::Modifiers{});
    if (c == code::kReceipt) return plain == nullptr || plain->function == BoundFunction::Receipt;
    return plain != nullptr && plain->function == BoundFunction::Receipt;
}

}  // namespace tovarn::till
