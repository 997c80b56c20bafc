// Restoring the open receipt and the period figures from the open period's
// journal file after a restart.

#include <algorithm>
#include <limits>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/file_io.hpp"
#include "base/src/utf8.hpp"
#include "src/journal_fields.hpp"
#include "src/money.hpp"
#include "src/till.hpp"

namespace tovarn::till {
namespace {

using Json = nlohmann::json;
using journal::JournalEventType;

using journal_fields::boolean;
using journal_fields::integer;
using journal_fields::text;

// What the recovery keeps of each event it acts on, so that the file is
// parsed once even though payments can only be judged once the whole file
// has been seen.
using journal_fields::LineAdded;
struct LineCorrected {
    std::int64_t corrects_event_id = 0;
    bool removed = false;
    std::optional<std::int64_t> new_amount_minor;
};
struct PaymentEvent {
    std::int64_t receipt_number = 0;
    std::string method;
    std::int64_t amount_minor = 0;
    std::optional<std::int64_t> tendered_minor;
    std::optional<std::string> timestamp;
};
struct Verification {
    std::int64_t receipt_number = 0;
    bool accepted = false;    // registered, or a card charge that could not be voided
    bool registered = false;  // the control unit answered with its codes
    std::string control_unit_id;
    std::string control_code;
    std::optional<std::string> date_time;  // the minute sent to the unit, "YYYYMMDDHHMM"
};
// The paid receipt went to the customer, on paper or electronically.
struct Distribution {};
struct ChangeFund {
    std::int64_t amount_minor = 0;
};
struct Copy {
    std::int64_t total_minor = 0;
};
using Replayed =
    std::variant<LineAdded, LineCorrected, PaymentEvent, Verification, ChangeFund, Copy, Distribution>;

constexpr std::string_view kUnvoidedCharge = "card charge could not be voided";

std::optional<Replayed> read_event(JournalEventType type, const Json& e) {
    switch (type) {
        case JournalEventType::LineAdded: {
            LineAdded added = journal_fields::read_line_added(e);
            added.line.event_id = added.line.event_id.value_or(0);
            return added;
        }
        case JournalEventType::LineCorrected:
            return LineCorrected{integer(e, "corrects_event_id").value_or(0), boolean(e, "removed") == true,
                                 integer(e, "new_amount_minor")};
        case JournalEventType::Payment:
            return PaymentEvent{integer(e, "receipt_number").value_or(0), text(e, "method").value_or(""),
                                integer(e, "amount_minor").value_or(0), integer(e, "tendered_minor"),
                                text(e, "timestamp")};
        case JournalEventType::ControlUnitVerification: {
            const auto error = text(e, "error");
            const bool unvoided =
                error && error->size() >= kUnvoidedCharge.size() &&
                std::string_view(*error).substr(0, kUnvoidedCharge.size()) == kUnvoidedCharge;
            const bool registered = boolean(e, "success") == true;
            return Verification{integer(e, "receipt_number").value_or(0), registered || unvoided, registered,
                                text(e, "control_unit_id").value_or(""), text(e, "control_code").value_or(""),
                                text(e, "date_time")};
        }
        case JournalEventType::ReceiptDistribution:
            return Distribution{};
        case JournalEventType::ChangeFundRegistered:
            if (const auto amount = integer(e, "change_fund_minor")) return ChangeFund{*amount};
            return std::nullopt;
        case JournalEventType::ReceiptCopy:
            if (boolean(e, "success") == true) return Copy{integer(e, "total_minor").value_or(0)};
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The minute the receipt shows, "YYYY-MM-DD HH:MM": the one the control unit
// was sent, else the payment's own time stamp, so that a damaged line never
// leaves the receipt undated nor dated by the restart.
std::string sale_minute(const PaymentEvent& payment, const Verification* verification) {
    if (verification && verification->date_time) {
        const std::string_view t = *verification->date_time;
        if (t.size() == 12 && all_digits(t)) {
            return fmt::format("{}-{}-{} {}:{}", t.substr(0, 4), t.substr(4, 2), t.substr(6, 2), t.substr(8, 2),
                               t.substr(10, 2));
        }
    }
    if (payment.timestamp && payment.timestamp->size() >= 16) {
        std::string minute = payment.timestamp->substr(0, 16);
        minute[10] = ' ';
        return minute;
    }
    return {};
}

}  // namespace

void Till::recover_from_journal() {
    const auto file = journal.journal_dir() / journal::period_file_name(journal.period_number());
    // Bytes, not text: a line cut inside a character must not cost the lines before it.
    const auto content = base::read_file(file);
    if (!content) return;

    std::vector<Replayed> events;
    // A till that registers its receipts holds every payment until the unit
    // answers, also before the period's first verification: a payment the
    // unit never registered must not count as paid after a crash.
    bool registers_receipts = control_unit.has_value();
    std::string_view rest = *content;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        line = base::utf8::trim(line);
        if (line.empty()) continue;
        const Json e = Json::parse(line, nullptr, /*allow_exceptions=*/false);
        if (e.is_discarded()) continue;
        const auto name = text(e, "event_type");
        if (!name) continue;
        const auto type = journal::event_type_from_name(*name);
        if (!type) continue;
        // Judged by the parsed type, so that a product that happens to be
        // called CONTROL_UNIT_VERIFICATION changes nothing.
        if (*type == JournalEventType::ControlUnitVerification ||
            *type == JournalEventType::ControlUnitIdentity) {
            registers_receipts = true;
        }
        if (auto event = read_event(*type, e)) events.push_back(std::move(*event));
    }

    receipt::Receipt rebuilt;
    std::vector<ReplayLine> lines;
    std::optional<PaymentEvent> held;
    // The last paid receipt, until something shows it was handed out.
    std::optional<PendingReceiptPrint> waiting;

    auto accept = [&](const PaymentEvent& payment, const Verification* verification) {
        book_receipt(lines, {{payment.method, payment.amount_minor}});
        lines.clear();
        waiting.reset();
        const auto method = receipt::PaymentMethod::from_name(payment.method);
        // A charge booked without the unit's codes has no receipt to hand out.
        if (method && payment.receipt_number > 0 && (!verification || verification->registered)) {
            CashPaymentResult paid;
            paid.tendered_minor = payment.tendered_minor;
            if (verification) {
                paid.control_unit_id = verification->control_unit_id;
                paid.control_code = verification->control_code;
            }
            paid.register_serial_number = control_unit ? control_unit->serial_number : std::string();
            paid.sold_at = sale_minute(payment, verification);
            paid.amount_minor = payment.amount_minor;
            paid.change_minor =
                payment.tendered_minor ? money::saturating_sub(*payment.tendered_minor, payment.amount_minor) : 0;
            paid.receipt_number = static_cast<std::uint64_t>(payment.receipt_number);
            paid.method = *method;
            (void)rebuilt.pay(*method, payment.amount_minor);
            waiting = PendingReceiptPrint{std::move(rebuilt), std::move(paid)};
        }
        rebuilt = receipt::Receipt{};
    };

    for (auto& event : events) {
        if (auto* added = std::get_if<LineAdded>(&event)) {
            waiting.reset();  // the next sale began, so the last receipt was handed out
            receipt::ReceiptLine& line = added->line;
            const auto group = product_groups.find(line.product_group_number);
            const product_group::ProductGroup* g = group == product_groups.end() ? nullptr : &group->second;
            line.vat_rate = added->vat_rate.value_or(g ? g->vat_rate : 0.25);
            line.product_group_name = added->name ? std::move(*added->name) : g ? g->name : std::string();
            const bool is_service = added->is_service.value_or(g ? g->is_service : false);
            lines.push_back(ReplayLine{*line.event_id, line.amount_minor, line.vat_rate,
                                       line.product_group_number, line.quantity, is_service});
            rebuilt.lines.push_back(std::move(line));
        } else if (const auto* corrected = std::get_if<LineCorrected>(&event)) {
            const auto target = static_cast<std::uint64_t>(corrected->corrects_event_id);
            const auto entry = std::find_if(lines.begin(), lines.end(),
                                            [&](const ReplayLine& l) { return l.event_id == target; });
            if (corrected->corrects_event_id < 0 || entry == lines.end()) continue;
            if (corrected->removed) {
                lines.erase(entry);
                (void)rebuilt.remove_line(target);
            } else if (corrected->new_amount_minor) {
                entry->amount_minor = *corrected->new_amount_minor;
                (void)rebuilt.correct_line(target, *corrected->new_amount_minor);
            }
        } else if (const auto* payment = std::get_if<PaymentEvent>(&event)) {
            if (registers_receipts)
                held = *payment;
            else
                accept(*payment, nullptr);
        } else if (const auto* verification = std::get_if<Verification>(&event)) {
            if (held && held->receipt_number == verification->receipt_number && verification->accepted) {
                accept(*held, verification);
                held.reset();
            }
        } else if (std::holds_alternative<Distribution>(event)) {
            waiting.reset();
        } else if (const auto* fund = std::get_if<ChangeFund>(&event)) {
            change_fund_minor = fund->amount_minor;
        } else if (const auto* copy = std::get_if<Copy>(&event)) {
            receipt_copies_count += 1;
            receipt_copies_total_minor = money::saturating_add(receipt_copies_total_minor, copy->total_minor);
        }
    }
    // A payment still held was never accepted: its lines stay open.
    if (!rebuilt.lines.empty()) {
        receipt = std::move(rebuilt);
    } else if (waiting) {
        // Paid and registered but not yet handed out: it waits for the
        // receipt key as it did before the restart.
        receipt = waiting->receipt;
        pending_receipt_print = std::move(waiting);
    }
}

}  // namespace tovarn::till
