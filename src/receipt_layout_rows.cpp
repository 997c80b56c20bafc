#include "src/receipt_layout_rows.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "src/money.hpp"

namespace tovarn::receipt_layout {
namespace {

// The magnitude goes through an unsigned type so that the most negative
// amount has one too.
std::uint64_t magnitude(std::int64_t value) {
    return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

}  // namespace

std::string format_amount(std::int64_t minor) {
    const std::uint64_t m = magnitude(minor);
    return fmt::format("{}{}:{:02}", minor < 0 ? "-" : "", m / 100, m % 100);
}

std::string format_weight(std::int64_t milli) {
    const std::uint64_t m = magnitude(milli);
    return fmt::format("{}{},{:03} kg", milli < 0 ? "-" : "", m / 1000, m % 1000);
}

TextRow text_row_1col(std::string style, std::string text, Align align) {
    TextRow row;
    row.style = std::move(style);
    row.columns = {std::move(text)};
    row.align = align;
    return row;
}

TextRow text_row_2col(std::string style, double left_stop, double right_stop, Align left_align,
                      Align right_align, std::string left, std::string right) {
    TextRow row;
    row.style = std::move(style);
    row.columns = {std::move(left), std::move(right)};
    row.tabs_percent = {left_stop, right_stop};
    row.alignments = {left_align, right_align};
    return row;
}

TextRow rule_row() {
    return text_row_1col("normal", "------------------------", Align::Center);
}

TextRow label_row(std::string label, std::string value) {
    return text_row_2col("normal", 0, 50, Align::Left, Align::Left, std::move(label), std::move(value));
}

std::string_view payment_print_name(receipt::PaymentMethod method) {
    switch (method) {
        case receipt::PaymentMethod::Cash:
            return "KONTANT";
        case receipt::PaymentMethod::Card:
            return "KORT";
        case receipt::PaymentMethod::Swish:
            return "SWISH";
        case receipt::PaymentMethod::Invoice:
            return "FAKTURA";
        case receipt::PaymentMethod::Credit:
            return "TILLGODO";
    }
    return "";
}

std::string payment_print_name(std::string_view method_name) {
    const auto method = receipt::PaymentMethod::from_name(method_name);
    return std::string(method ? payment_print_name(*method) : method_name);
}

std::string vat_rate_net_label(double fraction) {
    return fmt::format("{:.0f}% netto", fraction * 100);
}

ConsolidatedLine ConsolidatedLine::from(const receipt::ReceiptLine& line) {
    return ConsolidatedLine{line.weight_milli,     line.product_group_name, line.sku,
                            line.unit_price_minor, line.amount_minor,       line.quantity};
}

std::optional<std::string> ConsolidatedLine::detail_row() const {
    if (weight) return fmt::format("  {} x {}/kg", format_weight(*weight), format_amount(unit_price_minor));
    if (quantity >= 2) return fmt::format("  {} x {}", quantity, format_amount(unit_price_minor));
    return std::nullopt;
}

std::vector<ConsolidatedLine> consolidate_lines(const std::vector<receipt::ReceiptLine>& lines) {
    std::vector<ConsolidatedLine> entries;
    for (const auto& line : lines) {
        const auto same_article = [&line](const ConsolidatedLine& e) {
            return e.sku == line.sku && e.unit_price_minor == line.unit_price_minor && !e.weight;
        };
        const auto merged = line.sku && !line.weight_milli
                                ? std::find_if(entries.begin(), entries.end(), same_article)
                                : entries.end();
        if (merged == entries.end()) {
            entries.push_back(ConsolidatedLine::from(line));
            continue;
        }
        merged->amount_minor = money::saturating_add(merged->amount_minor, line.amount_minor);
        // quantities are 1 to 99 a line; only absurdly many lines could reach the limit
        merged->quantity = static_cast<std::int32_t>(std::min<std::int64_t>(
            std::int64_t{merged->quantity} + line.quantity, std::numeric_limits<std::int32_t>::max()));
    }
    return entries;
}

std::vector<std::string> split_control_code(std::string_view code) {
    const auto split = code.find(';');
    if (split == std::string_view::npos) return {std::string(code)};
    return {std::string(code.substr(0, split)), std::string(code.substr(split))};
}

}  // namespace tovarn::receipt_layout
