#include "src/receipt.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "base/src/checked_math.hpp"
#include "base/src/utf8.hpp"
#include "src/money.hpp"

namespace tovarn::receipt {
namespace {

constexpr std::array<std::string_view, 5> kNames = {"CASH", "CARD", "SWISH", "INVOICE", "CREDIT"};

// The full Unicode upper case of `name` where it can still equal a method name.
// Only these code points outside ASCII have an upper case made of ASCII letters
// alone; every other one keeps a character outside ASCII and can never match.
std::optional<std::string> upper_case_if_ascii(std::string_view name) {
    std::string upper;
    for (const char32_t c : base::utf8::code_points(name)) {
        if (c < 0x80) {
            upper += static_cast<char>(c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c);
            continue;
        }
        switch (c) {
            case U'\u0131': upper += "I"; break;    // dotless i
            case U'\u017F': upper += "S"; break;    // long s
            case U'\u00DF': upper += "SS"; break;   // sharp s
            case U'\uFB00': upper += "FF"; break;   // ligatures
            case U'\uFB01': upper += "FI"; break;
            case U'\uFB02': upper += "FL"; break;
            case U'\uFB03': upper += "FFI"; break;
            case U'\uFB04': upper += "FFL"; break;
            case U'\uFB05':
            case U'\uFB06': upper += "ST"; break;
            default: return std::nullopt;
        }
    }
    return upper;
}

ReceiptError error(std::string message) { return ReceiptError{std::move(message)}; }

std::vector<ReceiptLine>::iterator find_line(std::vector<ReceiptLine>& lines, std::uint64_t event_id) {
    return std::find_if(lines.begin(), lines.end(), [&](const ReceiptLine& l) { return l.event_id == event_id; });
}

}  // namespace

std::string_view PaymentMethod::name() const { return kNames[value_]; }

std::optional<PaymentMethod> PaymentMethod::from_name(std::string_view name) {
    // The name as the till writes it, before any case is folded.
    for (const Value method : kAll) {
        if (kNames[method] == name) return PaymentMethod(method);
    }
    const auto upper = upper_case_if_ascii(name);
    if (!upper) return std::nullopt;
    for (const Value method : kAll) {
        if (kNames[method] == *upper) return PaymentMethod(method);
    }
    return std::nullopt;
}

Result<ReceiptLine> Receipt::add_line_with_quantity(const product_group::ProductGroup& group,
                                                    std::int64_t unit_price_minor, std::int32_t quantity,
                                                    std::optional<std::int64_t> weight_milli,
                                                    std::optional<std::uint64_t> event_id) {
    return add_product_line_with_quantity(group.number, group.name, std::nullopt, unit_price_minor, group.vat_rate,
                                          quantity, weight_milli, event_id);
}

Result<ReceiptLine> Receipt::add_product_line_with_quantity(std::int32_t product_group_number, std::string text,
                                                            std::optional<std::string> sku,
                                                            std::int64_t unit_price_minor, double vat_rate,
                                                            std::int32_t quantity,
                                                            std::optional<std::int64_t> weight_milli,
                                                            std::optional<std::uint64_t> event_id) {
    const auto amount = check_new_line(unit_price_minor, quantity, weight_milli);
    if (!amount) return base::fail(amount.error());
    lines.push_back(ReceiptLine{product_group_number, std::move(text), std::move(sku), quantity, unit_price_minor,
                                weight_milli, *amount, vat_rate, event_id});
    return lines.back();
}

Result<std::int64_t> Receipt::check_new_line(std::int64_t unit_price_minor, std::int32_t quantity,
                                             std::optional<std::int64_t> weight_milli) const {
    if (closed) return base::fail(error("Cannot add a line to a closed receipt"));
    if (quantity < 1 || quantity > kMaxQuantity) {
        return base::fail(error(fmt::format("Quantity must be 1-{}, got {}", kMaxQuantity, quantity)));
    }
    if (weight_milli && *weight_milli <= 0) {
        return base::fail(error(fmt::format("Weight must be positive, got {} g", *weight_milli)));
    }
    const std::int64_t amount = money::line_amount(unit_price_minor, quantity, weight_milli);
    if (amount <= 0) return base::fail(error(fmt::format("Amount must be positive, got {}", amount)));
    if (!base::checked_add(line_total(), amount)) {
        return base::fail(error(fmt::format("Receipt total would exceed {} minor units",
                                            std::numeric_limits<std::int64_t>::max())));
    }
    return amount;
}

Result<ReceiptLine> Receipt::remove_line(std::uint64_t event_id) {
    if (closed) return base::fail(error("Cannot remove a line on a closed receipt"));
    const auto line = find_line(lines, event_id);
    if (line == lines.end()) return base::fail(error(fmt::format("No line with event_id {} on this receipt", event_id)));
    ReceiptLine removed = std::move(*line);
    lines.erase(line);
    return removed;
}

Result<ReceiptLine> Receipt::correct_line(std::uint64_t event_id, std::int64_t new_amount_minor) {
    if (closed) return base::fail(error("Cannot correct a line on a closed receipt"));
    if (new_amount_minor < 1) return base::fail(error(fmt::format("Amount must be positive, got {}", new_amount_minor)));
    const auto line = find_line(lines, event_id);
    if (line == lines.end()) return base::fail(error(fmt::format("No line with event_id {} on this receipt", event_id)));
    set_corrected_amount(*line, new_amount_minor);
    return *line;
}

bool set_corrected_amount(ReceiptLine& line, std::int64_t new_amount_minor) {
    if (new_amount_minor < 1) return false;
    line.unit_price_minor = money::corrected_unit_price(new_amount_minor, line.quantity, line.weight_milli);
    line.amount_minor = new_amount_minor;
    return true;
}

Result<Payment> Receipt::pay(PaymentMethod method, std::int64_t amount_minor) {
    if (closed) return base::fail(error("Receipt is already closed"));
    if (lines.empty()) return base::fail(error("Cannot pay a receipt with no lines"));
    if (amount_minor <= 0) return base::fail(error(fmt::format("Payment amount must be positive, got {}", amount_minor)));
    payments.push_back(Payment{amount_minor, method});
    if (money::saturating_sub(line_total(), paid_total()) <= 0) closed = true;
    return payments.back();
}

Result<std::vector<VatBreakdownRow>> Receipt::vat_breakdown() const {
    std::map<product_group::VatRate, VatBreakdownRow> rows;
    for (const ReceiptLine& line : lines) {
        auto rate = product_group::VatRate::from(line.vat_rate);
        if (!rate) return base::fail(error(rate.error()));
        auto& row = rows.try_emplace(*rate, VatBreakdownRow{*rate}).first->second;
        row.gross_minor = money::saturating_add(row.gross_minor, line.amount_minor);
        row.vat_minor = money::saturating_add(row.vat_minor, money::line_vat(line.amount_minor, line.vat_rate));
    }
    std::vector<VatBreakdownRow> breakdown;
    breakdown.reserve(rows.size());
    for (auto& [rate, row] : rows) {
        row.net_minor = money::saturating_sub(row.gross_minor, row.vat_minor);
        breakdown.push_back(row);
    }
    return breakdown;
}

std::int64_t Receipt::line_total() const {
    std::int64_t total = 0;
    for (const ReceiptLine& line : lines) total = money::saturating_add(total, line.amount_minor);
    return total;
}

std::int64_t Receipt::paid_total() const {
    std::int64_t total = 0;
    for (const Payment& payment : payments) total = money::saturating_add(total, payment.amount_minor);
    return total;
}

}  // namespace tovarn::receipt
