#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/control_unit.hpp"
#include "src/product_group.hpp"
#include "src/till_config.hpp"

// The figures of an X or Z day report, collected once from the till's period
// accumulators and given every form the till needs: the journal record, the
// plain text and (in receipt_layout/rapport) the printout.
namespace tovarn::report {

// The period's sales at one VAT rate.
struct VatRateTotals {
    double vat_rate = 0;  // a fraction, 0.25 for 25 %
    std::int64_t vat_minor = 0;
    std::int64_t net_minor = 0;  // the rate's gross sales less vat_minor

    bool operator==(const VatRateTotals&) const = default;
};

// One product group's sales and returns at one VAT rate, gross and the VAT in them.
struct GroupRateSales {
    std::int32_t group_number = 0;
    double vat_rate = 0;
    std::int64_t debit_gross_minor = 0;
    std::int64_t debit_vat_minor = 0;
    std::int64_t credit_gross_minor = 0;
    std::int64_t credit_vat_minor = 0;

    bool operator==(const GroupRateSales&) const = default;
};

// Amounts in öre, counts as signed integers. The fields stand in the order of
// their journal keys; `is_z_report` is not journaled, the event type says it.
struct XReportData {
    std::string company_name;
    std::string organisation_number;
    std::string produced_at;  // local time, "%Y-%m-%dT%H:%M:%S"
    std::string register_designation;
    std::int64_t total_sales_minor = 0;
    std::map<std::string, std::int64_t> total_sales_by_main_group_minor;  // the till keeps no main groups
    std::vector<VatRateTotals> vat_by_rate;                // ascending by rate
    std::vector<GroupRateSales> sales_by_group_and_rate;   // ascending by group, then rate
    std::int64_t change_fund_minor = 0;
    std::int64_t items_sold_count = 0;
    std::int64_t services_sold_count = 0;
    std::int64_t receipt_count = 0;
    std::int64_t drawer_openings_count = 0;
    std::int64_t receipt_copies_count = 0;
    std::int64_t receipt_copies_total_minor = 0;
    std::int64_t training_mode_receipts_count = 0;
    std::int64_t training_mode_total_minor = 0;
    std::map<std::string, std::int64_t> sales_by_payment_method_minor;
    std::int64_t return_count = 0;
    std::int64_t return_total_minor = 0;
    std::int64_t discount_total_minor = 0;
    std::int64_t other_reduction_count = 0;
    std::int64_t other_reduction_total_minor = 0;
    std::int64_t unfinished_sale_count = 0;
    std::int64_t unfinished_sale_total_minor = 0;
    std::int64_t grand_total_sales_minor = 0;
    std::int64_t grand_total_returns_minor = 0;
    std::int64_t grand_total_net_minor = 0;
    std::optional<std::int64_t> z_report_sequence_number;
    std::string control_unit_serial_number;  // the three control-unit texts are empty on an X report
    std::string control_unit_model;
    std::string control_unit_version;
    bool is_z_report = false;
    // Remainders of value documents paid with that the register has not yet
    // issued: shown only while there are any.
    std::int64_t value_document_remainders_owed_count = 0;
    std::int64_t value_document_remainders_owed_minor = 0;
    // Receipt numbers of the period that will never be receipts (an attempt
    // given up after it may have reached the control unit, or cut short by
    // a stop): shown only while there are any.
    std::vector<std::int64_t> unused_receipt_numbers;
    // Notes receipts were paid with whose redemption the register refused:
    // shown only while there are any.
    std::int64_t value_document_conflicts_count = 0;
    std::int64_t value_document_conflicts_minor = 0;

    bool operator==(const XReportData&) const = default;
};

// "5, 7": the unused receipt numbers as the report prints them.
std::string unused_numbers_text(const std::vector<std::int64_t>& numbers);

// What a report takes beyond the period's figures.
struct ReportOptions {
    std::optional<std::int64_t> z_report_sequence_number;  // a Z report's number; none on an X report
    std::optional<std::int64_t> change_fund_minor;
    std::optional<std::string> produced_at;  // none: the local time now
    std::optional<control_unit::ControlUnit> control_unit;  // a Z report's, when the till has one
    std::int64_t receipt_copies_count = 0;
    std::int64_t receipt_copies_total_minor = 0;
    std::int64_t value_document_remainders_owed_count = 0;
    std::int64_t value_document_remainders_owed_minor = 0;
    std::vector<std::int64_t> unused_receipt_numbers;
    std::int64_t value_document_conflicts_count = 0;
    std::int64_t value_document_conflicts_minor = 0;
};

// The period's figures from each product group's accumulator (keyed by group
// number). `grand_total_sales_minor` already includes the period's sales;
// `grand_total_returns_minor` is the stored total, taken as it is.
XReportData collect_report_data(const till_config::TillConfig& till,
                                const std::map<std::int32_t, product_group::ProductGroup>& groups, bool is_z_report,
                                std::int64_t receipt_count, std::int64_t grand_total_sales_minor,
                                std::int64_t grand_total_returns_minor, std::int64_t items_sold_count,
                                std::int64_t services_sold_count,
                                std::map<std::string, std::int64_t> sales_by_payment_method_minor,
                                const ReportOptions& options);

// The data of an X_REPORT or Z_REPORT journal event: 32 keys in the record's
// field order, `z_report_sequence_number` null on an X report.
nlohmann::ordered_json report_data_to_journal_dict(const XReportData& data);

// The report as 40-column plain text, lines joined by "\n" with none at the end.
std::string format_report_text(const XReportData& data);

}  // namespace tovarn::report
