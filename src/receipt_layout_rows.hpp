#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/receipt.hpp"
#include "src/receipt_layout.hpp"

// What every printout builder shares: how amounts and weights are written,
// the two shapes of text row nearly every printout is made of, and the sale
// lines as a receipt prints them.
namespace tovarn::receipt_layout {

// Kronor, a colon and two öre digits ("12:50", "0:05"); a negative amount is
// a minus sign before the text of its magnitude ("-1:50").
std::string format_amount(std::int64_t minor);

// Whole kilograms, a comma and three gram digits: "1,250 kg", "0,800 kg".
std::string format_weight(std::int64_t milli);

// One text with a row-level alignment; no stops, no column styles, no row id.
TextRow text_row_1col(std::string style, std::string text, Align align);

// A label and a value at two stops (in per cent of the width), each aligned
// within its span. The texts are taken as they are.
TextRow text_row_2col(std::string style, double left_stop, double right_stop, Align left_align,
                      Align right_align, std::string left, std::string right);

// A centred rule of 24 hyphens between the parts of a report.
TextRow rule_row();

// A label and a value starting at half width, both left-aligned, in style
// "normal": the header rows of the reports.
TextRow label_row(std::string label, std::string value);

// "KONTANT", "KORT", "SWISH", "FAKTURA" or "TILLGODO".
std::string_view payment_print_name(receipt::PaymentMethod method);
// The print name of a method's journal name, matched without regard to case;
// a name that is no method ("PRESENTKORT") is printed as it stands.
std::string payment_print_name(std::string_view method_name);

// The label of a VAT rate's net amount: "25% netto" for 0.25.
std::string vat_rate_net_label(double fraction);

// One printed sale line: receipt lines of one article at one unit price, not
// weighed, merged into the first of them.
struct ConsolidatedLine {
    std::optional<std::int64_t> weight;  // in grams, when sold by weight
    std::string name;
    std::optional<std::string> sku;
    std::int64_t unit_price_minor = 0;
    std::int64_t amount_minor = 0;
    std::int32_t quantity = 0;

    // The entry of one receipt line on its own.
    static ConsolidatedLine from(const receipt::ReceiptLine& line);

    // The text under the line: "  1,250 kg x 89:90/kg" when weighed,
    // "  3 x 12:50" for two or more, else none.
    std::optional<std::string> detail_row() const;

    bool operator==(const ConsolidatedLine&) const = default;
};

// The entries in the order they were first made; weighed lines and open
// amounts (no article number) are never merged.
std::vector<ConsolidatedLine> consolidate_lines(const std::vector<receipt::ReceiptLine>& lines);

// A control code as receipts print it: up to its first ';' on one row and
// the rest, from that ';' on, on the next; a code without ';' on one row.
std::vector<std::string> split_control_code(std::string_view code);

}  // namespace tovarn::receipt_layout
