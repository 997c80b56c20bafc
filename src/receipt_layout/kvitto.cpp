#include "src/receipt_layout/kvitto.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "src/receipt_layout_rows.hpp"

namespace tovarn::receipt_layout::kvitto {
namespace {

// A label and an amount that ends at the right edge, the label at the left
// edge or indented by 5 per cent.
TextRow amount_row(std::string style, std::string label, std::int64_t amount_minor, double label_stop = 0) {
    return text_row_2col(std::move(style), label_stop, 85, Align::Left, Align::Right, std::move(label),
                         format_amount(amount_minor));
}

TextRow centered(std::string text) {
    return text_row_1col("normal", std::move(text), Align::Center);
}
TextRow left(std::string text) {
    return text_row_1col("normal", std::move(text), Align::Left);
}

// Numbers the layout holds as signed; beyond that range (never reached by a
// counter) the largest one stands in.
std::int64_t as_signed(std::uint64_t n) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max()));
}

void add_address(std::vector<ReceiptRow>& rows, const company_info::CompanyInfo& company) {
    const auto address = company.trading_address();
    if (!address.streetAddress.empty()) rows.push_back(centered(address.streetAddress));
    std::string place = address.postalCode;
    if (!place.empty() && !address.addressLocality.empty()) place += ' ';
    place += address.addressLocality;
    if (!place.empty()) rows.push_back(centered(place));
    if (!company.organization.telephone.empty()) rows.push_back(centered(company.organization.telephone));
}

void add_vat_table(std::vector<ReceiptRow>& rows, const receipt::Receipt& receipt) {
    // Only a NaN rate makes the breakdown fail, and no such line is ever sold:
    // the receipt is then printed without its VAT table rather than not at all.
    const auto breakdown = receipt.vat_breakdown();
    if (!breakdown) return;
    for (const auto& rate : *breakdown) {
        rows.push_back(amount_row("normal", vat_rate_net_label(rate.rate.fraction()), rate.net_minor));
        rows.push_back(amount_row("normal", "moms", rate.vat_minor, 5));
        rows.push_back(amount_row("normal", "brutto", rate.gross_minor, 5));
    }
}

void add_control_code(std::vector<ReceiptRow>& rows, const till::CashPaymentResult& payment) {
    if (payment.control_code.empty()) return;
    if (!payment.control_unit_id.empty()) {
        rows.push_back(text_row_2col("normal", 0, 85, Align::Left, Align::Right, "Kontrollenhet",
                                     payment.control_unit_id));
    }
    rows.push_back(left("Kontrollkod:"));
    for (auto& part : split_control_code(payment.control_code)) rows.push_back(left(std::move(part)));
}

}  // namespace

ReceiptLayout build_receipt_layout_with_logo(const receipt::Receipt& receipt,
                                             const till::CashPaymentResult& payment,
                                             const company_info::CompanyInfo& company,
                                             const receipt_logo::ReceiptLogoConfig& logo) {
    std::vector<ReceiptRow> rows;
    if (logo.enabled) rows.push_back(ImageRow{logo.source, logo.align, logo.width_percent});
    rows.push_back(text_row_1col("dbl_size", "KVITTO", Align::Center));
    rows.push_back(centered(fmt::format("Kvitto nr {}", payment.receipt_number)));
    // A Swedish cash-register receipt must show when and on which register it was made.
    rows.push_back(centered(payment.sold_at));
    if (!payment.register_serial_number.empty()) {
        rows.push_back(text_row_2col("normal", 0, 85, Align::Left, Align::Right, "Kassa",
                                     payment.register_serial_number));
    }
    rows.push_back(text_row_1col("header", company.organization.legalName, Align::Center));
    rows.push_back(
        text_row_2col("normal", 0, 50, Align::Left, Align::Left, "Org.nr", company.organization.taxID));
    add_address(rows, company);

    for (const auto& line : consolidate_lines(receipt.lines)) {
        rows.push_back(amount_row("normal", line.name, line.amount_minor));
        if (auto detail = line.detail_row()) rows.push_back(left(std::move(*detail)));
        if (line.sku) rows.push_back(left(fmt::format("  {}", *line.sku)));
    }
    TextRow total = amount_row("bold_total", "SUBTOTAL", receipt.line_total());
    total.column_styles = {std::nullopt, "dbl_width"};  // the amount printed double width
    rows.push_back(std::move(total));
    add_vat_table(rows, receipt);

    rows.push_back(amount_row("bold_total", fmt::format("BETALT ({})", payment_print_name(payment.method)),
                              payment.amount_minor));
    if (payment.tendered_minor) {
        rows.push_back(amount_row("normal", "Mottaget", *payment.tendered_minor));
        rows.push_back(amount_row("normal", "Växel", payment.change_minor));
    }
    for (const auto& line : payment.card_receipt_lines) rows.push_back(left(line));
    add_control_code(rows, payment);

    return ReceiptLayout{"flexible", std::move(rows), as_signed(payment.receipt_number), company.footer};
}

ReceiptLayout build_receipt_layout(const receipt::Receipt& receipt, const till::CashPaymentResult& payment,
                                   const company_info::CompanyInfo& company) {
    return build_receipt_layout_with_logo(receipt, payment, company, receipt_logo::ReceiptLogoConfig{});
}

ReceiptLayout build_receipt_layout_in_progress(const receipt::Receipt& receipt) {
    std::vector<ReceiptRow> rows;
    for (const auto& line : receipt.lines) {
        std::optional<std::int64_t> row_id;
        if (line.event_id) row_id = as_signed(*line.event_id);
        TextRow row = amount_row("normal", line.product_group_name, line.amount_minor);
        row.row_id = row_id;
        rows.push_back(std::move(row));
        if (auto detail = ConsolidatedLine::from(line).detail_row()) {
            TextRow detail_row = left(std::move(*detail));
            detail_row.row_id = row_id;
            rows.push_back(std::move(detail_row));
        }
    }
    if (!receipt.lines.empty()) rows.push_back(amount_row("bold_total", "SUBTOTAL", receipt.line_total()));
    return ReceiptLayout{"flexible", std::move(rows), 0, {}};
}

}  // namespace tovarn::receipt_layout::kvitto
