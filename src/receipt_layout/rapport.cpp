#include "src/receipt_layout/rapport.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/receipt_layout_rows.hpp"

namespace tovarn::receipt_layout::rapport {
namespace {

// A label and a value that ends at the right edge; the label at the left edge
// or, for the members of a heading, indented by 5 per cent.
TextRow value_row(std::string label, std::string value, std::string style = "normal", double label_stop = 0) {
    return text_row_2col(std::move(style), label_stop, 85, Align::Left, Align::Right, std::move(label),
                         std::move(value));
}

TextRow indented_row(std::string label, std::int64_t amount_minor) {
    return value_row(std::move(label), format_amount(amount_minor), "normal", 5);
}

TextRow left(std::string text) {
    return text_row_1col("normal", std::move(text), Align::Left);
}

// "2 (125:00)": a count and what it amounts to.
std::string count_and_amount(std::int64_t count, std::int64_t amount_minor) {
    return fmt::format("{} ({})", count, format_amount(amount_minor));
}

void add_header(std::vector<ReceiptRow>& rows, const report::XReportData& data) {
    rows.push_back(text_row_1col("header", data.is_z_report ? "Z-DAGRAPPORT" : "X-DAGRAPPORT", Align::Center));
    rows.push_back(text_row_1col("header", data.company_name, Align::Center));
    rows.push_back(label_row("Org.nr", data.organisation_number));
    rows.push_back(label_row("Kassa", data.register_designation));
    rows.push_back(label_row("Datum/tid", data.produced_at));
    if (!data.is_z_report) return;
    rows.push_back(label_row("Löpnummer", data.z_report_sequence_number
                                              ? std::to_string(*data.z_report_sequence_number)
                                              : std::string("None")));
    rows.push_back(label_row("Kontrollenhet", fmt::format("{} (v{})", data.control_unit_model, data.control_unit_version)));
    if (!data.control_unit_serial_number.empty())
        rows.push_back(label_row("Tillverkningsnr", data.control_unit_serial_number));
}

void add_sales(std::vector<ReceiptRow>& rows, const report::XReportData& data) {
    rows.push_back(value_row("TOTAL FÖRSÄLJNING", format_amount(data.total_sales_minor), "bold_total"));
    if (!data.total_sales_by_main_group_minor.empty()) {
        rows.push_back(left("Per huvudgrupp:"));
        for (const auto& [name, amount] : data.total_sales_by_main_group_minor) rows.push_back(indented_row(name, amount));
    }
    for (const auto& rate : data.vat_by_rate) {
        rows.push_back(value_row(vat_rate_net_label(rate.vat_rate), format_amount(rate.net_minor)));
        rows.push_back(indented_row("moms", rate.vat_minor));
    }
    if (data.vat_by_rate.empty()) rows.push_back(left("(ingen försäljning)"));
}

void add_counts(std::vector<ReceiptRow>& rows, const report::XReportData& data) {
    rows.push_back(value_row("Växelkassa", format_amount(data.change_fund_minor)));
    rows.push_back(value_row("Antal sålda varor", std::to_string(data.items_sold_count)));
    rows.push_back(value_row("Antal sålda tjänster", std::to_string(data.services_sold_count)));
    rows.push_back(value_row("Antal kassakvitton", std::to_string(data.receipt_count)));
    rows.push_back(value_row("Antal lådöppningar", std::to_string(data.drawer_openings_count)));
    rows.push_back(value_row("Antal kvittokopior",
                             count_and_amount(data.receipt_copies_count, data.receipt_copies_total_minor)));
    rows.push_back(value_row("Övningsläge",
                             count_and_amount(data.training_mode_receipts_count, data.training_mode_total_minor)));
}

void add_payments_and_reductions(std::vector<ReceiptRow>& rows, const report::XReportData& data) {
    if (data.sales_by_payment_method_minor.empty()) {
        rows.push_back(left("Försäljning per betalningsmedel: (ingen försäljning)"));
    } else {
        rows.push_back(left("Försäljning per betalningsmedel:"));
        for (const auto& [method, amount] : data.sales_by_payment_method_minor)
            rows.push_back(indented_row(payment_print_name(method), amount));
    }
    rows.push_back(value_row("Antal returer", count_and_amount(data.return_count, data.return_total_minor)));
    rows.push_back(value_row("Rabatter", format_amount(data.discount_total_minor)));
    rows.push_back(value_row("Övriga minskningar",
                             count_and_amount(data.other_reduction_count, data.other_reduction_total_minor)));
    rows.push_back(value_row("Oavslutade försäljningar",
                             count_and_amount(data.unfinished_sale_count, data.unfinished_sale_total_minor)));
    if (data.value_document_remainders_owed_count > 0) {
        rows.push_back(value_row("Tillgodo ej utfärdat", count_and_amount(data.value_document_remainders_owed_count,
                                                                          data.value_document_remainders_owed_minor)));
    }
    if (!data.unused_receipt_numbers.empty())
        rows.push_back(value_row("Oanvända kvittonummer", report::unused_numbers_text(data.unused_receipt_numbers)));
    if (data.value_document_conflicts_count > 0) {
        rows.push_back(value_row("Tillgodo i konflikt", count_and_amount(data.value_document_conflicts_count,
                                                                         data.value_document_conflicts_minor)));
    }
}

void add_grand_totals(std::vector<ReceiptRow>& rows, const report::XReportData& data) {
    rows.push_back(value_row("GRAND TOTAL FÖRSÄLJNING", format_amount(data.grand_total_sales_minor), "bold_total"));
    rows.push_back(value_row("GRAND TOTAL RETUR", format_amount(data.grand_total_returns_minor), "bold_total"));
    rows.push_back(value_row("GRAND TOTAL NETTO", format_amount(data.grand_total_net_minor), "bold_total"));
}

}  // namespace

ReceiptLayout report_data_to_receipt_layout(const report::XReportData& data) {
    ReceiptLayout layout;
    layout.receipt_width = "flexible";
    add_header(layout.rows, data);
    add_sales(layout.rows, data);
    add_counts(layout.rows, data);
    add_payments_and_reductions(layout.rows, data);
    add_grand_totals(layout.rows, data);
    return layout;
}

}  // namespace tovarn::receipt_layout::rapport
