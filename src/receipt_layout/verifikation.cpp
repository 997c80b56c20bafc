#include "src/receipt_layout/verifikation.hpp"

#include <fmt/format.h>

#include "src/receipt_layout_rows.hpp"

namespace tovarn::receipt_layout::verifikation {
namespace {

std::string amount_or_blank(std::int64_t minor) {
    return minor == 0 ? std::string() : format_amount(minor);
}

}  // namespace

TextRow account_row(std::string style, std::string account, std::string debit, std::string credit) {
    TextRow row;
    row.style = std::move(style);
    row.columns = {std::move(account), std::move(debit), std::move(credit)};
    row.tabs_percent = {0, 45, 75};
    row.alignments = {Align::Left, Align::Right, Align::Right};
    return row;
}

ReceiptLayout build_voucher_layout(const bookkeeping::Voucher& voucher,
                                   const company_info::CompanyInfo& company,
                                   const till_config::TillConfig& till) {
    ReceiptLayout layout;
    layout.receipt_width = "flexible";
    auto& rows = layout.rows;
    rows.push_back(text_row_1col("bold_total", "BOKFÖRINGSORDER", Align::Center));
    rows.push_back(text_row_1col("normal", company.organization.legalName, Align::Center));
    rows.push_back(label_row("Verifikat", fmt::format("{}{}", voucher.series, voucher.number)));
    rows.push_back(label_row("Datum", voucher.date));
    rows.push_back(label_row("Kassa", till.register_designation));
    rows.push_back(rule_row());
    rows.push_back(account_row("normal", "Konto", "Debet", "Kredit"));
    for (const auto& line : voucher.lines) {
        rows.push_back(account_row("normal", line.account, amount_or_blank(line.debit_minor),
                                   amount_or_blank(line.credit_minor)));
        if (!line.text.empty()) rows.push_back(text_row_1col("normal", "  " + line.text, Align::Left));
    }
    rows.push_back(rule_row());
    rows.push_back(account_row("bold_total", "SUMMA", format_amount(voucher.total_debit_minor()),
                               format_amount(voucher.total_credit_minor())));
    if (voucher.imbalance_minor != 0) {
        rows.push_back(text_row_1col(
            "bold_total", fmt::format("DIFFERENS {}", format_amount(voucher.imbalance_minor)), Align::Left));
    }
    return layout;
}

}  // namespace tovarn::receipt_layout::verifikation
