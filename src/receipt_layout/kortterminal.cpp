#include "src/receipt_layout/kortterminal.hpp"

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "src/money.hpp"
#include "src/receipt_layout_rows.hpp"

namespace tovarn::receipt_layout::kortterminal {
namespace {

std::string title(std::string_view kind) {
    if (kind == "X") return "KORTTERMINAL X-RAPPORT";
    if (kind == "Z") return "KORTTERMINAL Z-RAPPORT";
    if (kind == "RECONCILIATION") return "KORTTERMINAL AVSTÄMNING";
    return std::string(kind);
}

void add_issuers(std::vector<ReceiptRow>& rows, const std::vector<nets_ecr::IssuerTotals>& issuers) {
    rows.push_back(rule_row());
    rows.push_back(text_row_1col("normal", "Per kortutgivare:", Align::Left));
    std::int64_t sum_minor = 0;
    for (const auto& issuer : issuers) {
        rows.push_back(text_row_2col("normal", 5, 85, Align::Left, Align::Right,
                                     fmt::format("{} ({} st)", issuer.issuer_id, issuer.transaction_count),
                                     format_amount(issuer.total_minor)));
        // The cash is part of the issuer's amount, so it is shown but not added.
        if (issuer.cash_minor != 0) {
            rows.push_back(text_row_2col("normal", 8, 85, Align::Left, Align::Right, "  varav kontant",
                                         format_amount(issuer.cash_minor)));
        }
        sum_minor = money::saturating_add(sum_minor, issuer.total_minor);
    }
    rows.push_back(text_row_2col("bold_total", 0, 85, Align::Left, Align::Right, "SUMMA", format_amount(sum_minor)));
}

}  // namespace

ReceiptLayout build_card_terminal_report_layout(std::string_view kind, const card_payment::TerminalReport& report,
                                                const till_config::TillConfig& till) {
    ReceiptLayout layout;
    layout.receipt_width = "flexible";
    auto& rows = layout.rows;
    rows.push_back(text_row_1col("bold_total", title(kind), Align::Center));
    rows.push_back(text_row_1col("normal", till.register_designation, Align::Center));
    if (!report.site.empty() || !report.terminal_timestamp.empty()) {
        rows.push_back(label_row("Butiksnr", report.site));
        rows.push_back(label_row("Session", report.session));
        rows.push_back(label_row("Tidpunkt", report.terminal_timestamp));
    }
    if (!report.print_lines.empty()) {
        rows.push_back(rule_row());
        for (const auto& line : report.print_lines) rows.push_back(text_row_1col("normal", line, Align::Left));
    }
    if (!report.issuers.empty()) add_issuers(rows, report.issuers);
    if (report.info) rows.push_back(text_row_1col("normal", *report.info, Align::Left));
    return layout;
}

}  // namespace tovarn::receipt_layout::kortterminal
