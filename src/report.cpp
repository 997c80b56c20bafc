#include "src/report.hpp"

#include <chrono>
#include <cmath>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "src/journal.hpp"
#include "src/money.hpp"
#include "src/receipt_layout_rows.hpp"

namespace tovarn::report {
namespace {

using product_group::VatRate;

struct RateSums {
    std::int64_t gross_minor = 0;
    std::int64_t vat_minor = 0;
};

std::vector<GroupRateSales> group_rows(std::int32_t group_number, const product_group::VatAccumulator& accumulator,
                                       std::map<VatRate, RateSums>& by_rate, std::int64_t& total_sales_minor) {
    std::map<VatRate, GroupRateSales> rows;
    const auto row = [&](VatRate rate) -> GroupRateSales& {
        auto [it, added] = rows.try_emplace(rate);
        if (added) {
            it->second.group_number = group_number;
            it->second.vat_rate = rate.fraction();
        }
        return it->second;
    };
    for (const auto& [rate, gross] : accumulator.debits) {
        // VAT is rounded group by group; the rate's VAT is the sum of those roundings.
        const std::int64_t vat = money::line_vat(gross, rate.fraction());
        auto& sums = by_rate[rate];
        sums.gross_minor = money::saturating_add(sums.gross_minor, gross);
        sums.vat_minor = money::saturating_add(sums.vat_minor, vat);
        auto& r = row(rate);
        r.debit_gross_minor = money::saturating_add(r.debit_gross_minor, gross);
        r.debit_vat_minor = money::saturating_add(r.debit_vat_minor, vat);
        total_sales_minor = money::saturating_add(total_sales_minor, gross);
    }
    for (const auto& [rate, gross] : accumulator.credits) {
        auto& r = row(rate);
        r.credit_gross_minor = money::saturating_add(r.credit_gross_minor, gross);
        r.credit_vat_minor = money::saturating_add(r.credit_vat_minor, money::line_vat(gross, rate.fraction()));
    }
    std::vector<GroupRateSales> out;
    out.reserve(rows.size());
    for (auto& [rate, r] : rows) out.push_back(r);
    return out;
}

nlohmann::ordered_json rate_json(double rate) {
    return std::isfinite(rate) ? nlohmann::ordered_json(rate) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json amounts_json(const std::map<std::string, std::int64_t>& amounts) {
    auto object = nlohmann::ordered_json::object();
    for (const auto& [name, amount] : amounts) object[name] = amount;
    return object;
}

// Point and two decimals through a double, as the text has always shown money.
std::string text_amount(std::int64_t minor) {
    return fmt::format("{:.2f}", static_cast<double>(minor) / 100.0);
}

// Whole per cent, an exact half to the even number; adding 0.0 turns -0 into 0.
std::string text_rate(double fraction) {
    return fmt::format("{:.0f}%", std::nearbyint(fraction * 100.0) + 0.0);
}

std::string count_and_amount(std::int64_t count, std::int64_t minor) {
    return fmt::format("{} ({} kr)", count, text_amount(minor));
}

}  // namespace

std::string unused_numbers_text(const std::vector<std::int64_t>& numbers) {
    return fmt::format("{}", fmt::join(numbers, ", "));
}

XReportData collect_report_data(const till_config::TillConfig& till,
                                const std::map<std::int32_t, product_group::ProductGroup>& groups, bool is_z_report,
                                std::int64_t receipt_count, std::int64_t grand_total_sales_minor,
                                std::int64_t grand_total_returns_minor, std::int64_t items_sold_count,
                                std::int64_t services_sold_count,
                                std::map<std::string, std::int64_t> sales_by_payment_method_minor,
                                const ReportOptions& options) {
    XReportData data;
    data.company_name = till.company_name;
    data.organisation_number = till.organisation_number;
    data.produced_at = options.produced_at ? *options.produced_at
                                           : journal::local_time_text(std::chrono::system_clock::now());
    data.register_designation = till.register_designation;

    std::map<VatRate, RateSums> by_rate;
    for (const auto& [number, group] : groups) {
        auto rows = group_rows(number, group.accumulator, by_rate, data.total_sales_minor);
        data.sales_by_group_and_rate.insert(data.sales_by_group_and_rate.end(), rows.begin(), rows.end());
    }
    for (const auto& [rate, sums] : by_rate) {
        data.vat_by_rate.push_back(
            {rate.fraction(), sums.vat_minor, money::saturating_sub(sums.gross_minor, sums.vat_minor)});
    }

    data.change_fund_minor = options.change_fund_minor.value_or(0);
    data.items_sold_count = items_sold_count;
    data.services_sold_count = services_sold_count;
    data.receipt_count = receipt_count;
    data.receipt_copies_count = options.receipt_copies_count;
    data.receipt_copies_total_minor = options.receipt_copies_total_minor;
    data.value_document_remainders_owed_count = options.value_document_remainders_owed_count;
    data.value_document_remainders_owed_minor = options.value_document_remainders_owed_minor;
    data.unused_receipt_numbers = options.unused_receipt_numbers;
    data.value_document_conflicts_count = options.value_document_conflicts_count;
    data.value_document_conflicts_minor = options.value_document_conflicts_minor;
    data.sales_by_payment_method_minor = std::move(sales_by_payment_method_minor);
    data.grand_total_sales_minor = grand_total_sales_minor;
    data.grand_total_returns_minor = grand_total_returns_minor;
    data.grand_total_net_minor = money::saturating_sub(grand_total_sales_minor, grand_total_returns_minor);
    // An X report closes nothing, so it carries neither a Z number nor the
    // control unit, whatever the caller holds.
    if (is_z_report) data.z_report_sequence_number = options.z_report_sequence_number;
    if (is_z_report && options.control_unit) {
        data.control_unit_serial_number = options.control_unit->serial_number;
        data.control_unit_model = options.control_unit->model;
        data.control_unit_version = options.control_unit->version;
    }
    data.is_z_report = is_z_report;
    return data;
}

nlohmann::ordered_json report_data_to_journal_dict(const XReportData& data) {
    auto vat_by_rate = nlohmann::ordered_json::array();
    for (const auto& r : data.vat_by_rate) {
        vat_by_rate.push_back({{"vat_rate", rate_json(r.vat_rate)}, {"vat_minor", r.vat_minor}, {"net_minor", r.net_minor}});
    }
    auto by_group = nlohmann::ordered_json::array();
    for (const auto& r : data.sales_by_group_and_rate) {
        by_group.push_back({{"group_number", r.group_number},
                            {"vat_rate", rate_json(r.vat_rate)},
                            {"debit_gross_minor", r.debit_gross_minor},
                            {"debit_vat_minor", r.debit_vat_minor},
                            {"credit_gross_minor", r.credit_gross_minor},
                            {"credit_vat_minor", r.credit_vat_minor}});
    }
    nlohmann::ordered_json dict = nlohmann::ordered_json::object();
    dict["company_name"] = data.company_name;
    dict["organisation_number"] = data.organisation_number;
    dict["produced_at"] = data.produced_at;
    dict["register_designation"] = data.register_designation;
    dict["total_sales_minor"] = data.total_sales_minor;
    dict["total_sales_by_main_group_minor"] = amounts_json(data.total_sales_by_main_group_minor);
    dict["vat_by_rate"] = std::move(vat_by_rate);
    dict["sales_by_group_and_rate"] = std::move(by_group);
    dict["change_fund_minor"] = data.change_fund_minor;
    dict["items_sold_count"] = data.items_sold_count;
    dict["services_sold_count"] = data.services_sold_count;
    dict["receipt_count"] = data.receipt_count;
    dict["drawer_openings_count"] = data.drawer_openings_count;
    dict["receipt_copies_count"] = data.receipt_copies_count;
    dict["receipt_copies_total_minor"] = data.receipt_copies_total_minor;
    dict["training_mode_receipts_count"] = data.training_mode_receipts_count;
    dict["training_mode_total_minor"] = data.training_mode_total_minor;
    dict["sales_by_payment_method_minor"] = amounts_json(data.sales_by_payment_method_minor);
    dict["return_count"] = data.return_count;
    dict["return_total_minor"] = data.return_total_minor;
    dict["discount_total_minor"] = data.discount_total_minor;
    dict["other_reduction_count"] = data.other_reduction_count;
    dict["other_reduction_total_minor"] = data.other_reduction_total_minor;
    dict["unfinished_sale_count"] = data.unfinished_sale_count;
    dict["unfinished_sale_total_minor"] = data.unfinished_sale_total_minor;
    dict["grand_total_sales_minor"] = data.grand_total_sales_minor;
    dict["grand_total_returns_minor"] = data.grand_total_returns_minor;
    dict["grand_total_net_minor"] = data.grand_total_net_minor;
    dict["z_report_sequence_number"] = data.z_report_sequence_number ? nlohmann::ordered_json(*data.z_report_sequence_number)
                                                                     : nlohmann::ordered_json(nullptr);
    dict["control_unit_serial_number"] = data.control_unit_serial_number;
    dict["control_unit_model"] = data.control_unit_model;
    dict["control_unit_version"] = data.control_unit_version;
    // Only while something is owed, so that a report without reads as before.
    if (data.value_document_remainders_owed_count > 0) {
        dict["value_document_remainders_owed_count"] = data.value_document_remainders_owed_count;
        dict["value_document_remainders_owed_minor"] = data.value_document_remainders_owed_minor;
    }
    if (!data.unused_receipt_numbers.empty()) dict["unused_receipt_numbers"] = data.unused_receipt_numbers;
    if (data.value_document_conflicts_count > 0) {
        dict["value_document_conflicts_count"] = data.value_document_conflicts_count;
        dict["value_document_conflicts_minor"] = data.value_document_conflicts_minor;
    }
    return dict;
}

std::string format_report_text(const XReportData& data) {
    const std::string double_rule(40, '=');
    const std::string single_rule(40, '-');
    std::vector<std::string> lines;
    lines.push_back(double_rule);
    lines.push_back(fmt::format("{:14}{}{:14}", "", data.is_z_report ? "Z-DAGRAPPORT" : "X-DAGRAPPORT", ""));
    lines.push_back(double_rule);
    lines.push_back(data.company_name);
    lines.push_back(fmt::format("Org.nr: {}", data.organisation_number));
    lines.push_back(fmt::format("Kassa: {}", data.register_designation));
    lines.push_back(fmt::format("Datum/tid: {}", data.produced_at));
    if (data.is_z_report) {
        lines.push_back(fmt::format("Löpnummer: {}", data.z_report_sequence_number
                                                         ? std::to_string(*data.z_report_sequence_number)
                                                         : std::string("None")));
        lines.push_back(fmt::format("Kontrollenhet: {} (version {})", data.control_unit_model, data.control_unit_version));
        if (!data.control_unit_serial_number.empty())
            lines.push_back(fmt::format("Tillverkningsnummer: {}", data.control_unit_serial_number));
    }
    lines.push_back(single_rule);
    lines.push_back(fmt::format("Total försäljning: {} kr", text_amount(data.total_sales_minor)));
    if (!data.total_sales_by_main_group_minor.empty()) {
        lines.push_back("Per huvudgrupp:");
        for (const auto& [name, amount] : data.total_sales_by_main_group_minor)
            lines.push_back(fmt::format("  {}: {} kr", name, text_amount(amount)));
    }
    lines.push_back("Moms per momssats:");
    for (const auto& r : data.vat_by_rate) {
        lines.push_back(fmt::format("  {}: moms {} kr, netto {} kr", text_rate(r.vat_rate), text_amount(r.vat_minor),
                                    text_amount(r.net_minor)));
    }
    if (data.vat_by_rate.empty()) lines.push_back("  (ingen försäljning)");
    lines.push_back(fmt::format("Växelkassa: {} kr", text_amount(data.change_fund_minor)));
    lines.push_back(fmt::format("Antal sålda varor: {}", data.items_sold_count));
    lines.push_back(fmt::format("Antal sålda tjänster: {}", data.services_sold_count));
    lines.push_back(fmt::format("Antal kassakvitton: {}", data.receipt_count));
    lines.push_back(fmt::format("Antal lådöppningar: {}", data.drawer_openings_count));
    lines.push_back("Antal kvittokopior: " + count_and_amount(data.receipt_copies_count, data.receipt_copies_total_minor));
    lines.push_back(fmt::format("Övningsläge: {} kvitton ({} kr)", data.training_mode_receipts_count,
                                text_amount(data.training_mode_total_minor)));
    lines.push_back("Försäljning per betalningsmedel:");
    for (const auto& [method, amount] : data.sales_by_payment_method_minor)
        lines.push_back(fmt::format("  {}: {} kr", receipt_layout::payment_print_name(method), text_amount(amount)));
    if (data.sales_by_payment_method_minor.empty()) lines.push_back("  (ingen försäljning)");
    lines.push_back("Antal returer: " + count_and_amount(data.return_count, data.return_total_minor));
    lines.push_back(fmt::format("Rabatter: {} kr", text_amount(data.discount_total_minor)));
    lines.push_back("Övriga minskningar: " +
                    count_and_amount(data.other_reduction_count, data.other_reduction_total_minor));
    lines.push_back("Oavslutade försäljningar: " +
                    count_and_amount(data.unfinished_sale_count, data.unfinished_sale_total_minor));
    if (data.value_document_remainders_owed_count > 0) {
        lines.push_back("Tillgodo ej utfärdat: " + count_and_amount(data.value_document_remainders_owed_count,
                                                                   data.value_document_remainders_owed_minor));
    }
    if (!data.unused_receipt_numbers.empty())
        lines.push_back("Oanvända kvittonummer: " + report::unused_numbers_text(data.unused_receipt_numbers));
    if (data.value_document_conflicts_count > 0) {
        lines.push_back("Tillgodo i konflikt: " +
                        count_and_amount(data.value_document_conflicts_count, data.value_document_conflicts_minor));
    }
    lines.push_back(single_rule);
    lines.push_back(fmt::format("GRAND TOTAL FÖRSÄLJNING: {} kr", text_amount(data.grand_total_sales_minor)));
    lines.push_back(fmt::format("GRAND TOTAL RETUR: {} kr", text_amount(data.grand_total_returns_minor)));
    lines.push_back(fmt::format("GRAND TOTAL NETTO: {} kr", text_amount(data.grand_total_net_minor)));
    lines.push_back(double_rule);
    return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace tovarn::report
