#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "src/product_group.hpp"
#include "src/report.hpp"
#include "src/till_config.hpp"

namespace testing_support {

// One product group's takings at one VAT rate; a return goes to the credit side.
struct GroupTaking {
    std::int32_t group = 0;
    double vat_rate = 0;
    std::int64_t gross_minor = 0;
    bool is_return = false;
};

// The till's product groups with their period accumulators filled directly,
// as the sale engine leaves them (returns included, which no sale adds).
inline std::map<std::int32_t, tovarn::product_group::ProductGroup> groups_with(
    const std::vector<GroupTaking>& takings) {
    std::map<std::int32_t, tovarn::product_group::ProductGroup> groups;
    for (const auto& t : takings) {
        auto& group = groups[t.group];
        group.number = t.group;
        group.name = "Grupp " + std::to_string(t.group);
        const auto rate = *tovarn::product_group::VatRate::from(t.vat_rate);
        auto& side = t.is_return ? group.accumulator.credits : group.accumulator.debits;
        side[rate] += t.gross_minor;
    }
    return groups;
}

inline tovarn::till_config::TillConfig kaffebaren_till() {
    return {"Kaffebaren AB", "556677-8899", "Kassa 1"};
}

// A closed day: three groups at three rates, one of them with a return at a
// rate it did not sell at, two copies, a change fund and three ways of paying.
inline tovarn::report::XReportData typical_day(bool is_z_report) {
    const auto groups = groups_with({{1, 0.12, 12500},
                                     {2, 0.25, 1250},
                                     {3, 0.06, 75},
                                     {3, 0.12, 42, true}});
    tovarn::report::ReportOptions options;
    options.z_report_sequence_number = 12;
    options.change_fund_minor = 50000;
    options.produced_at = "2026-12-16T17:05:00";
    options.control_unit = tovarn::control_unit::ControlUnit{"CleanCash Type A", "1.2.3", "CC-0001"};
    options.receipt_copies_count = 2;
    options.receipt_copies_total_minor = 12500;
    return tovarn::report::collect_report_data(kaffebaren_till(), groups, is_z_report, 7, 500000 + 13825, 1000, 9, 1,
                                               {{"card", 5000}, {"CASH", 7825}, {"gift", 1000}}, options);
}

// The Z day a bookkeeping voucher is shown with: group 1 sells 200:00 at
// 25 %, group 2 50:00 at 12 %, paid 100:00 in cash (`cash_minor`) and 150:00
// by card; Z report 12.
inline tovarn::report::XReportData voucher_day(const tovarn::till_config::TillConfig& till,
                                               std::int64_t cash_minor = 10000) {
    tovarn::report::ReportOptions options;
    options.z_report_sequence_number = 12;
    options.produced_at = "2025-03-14T18:02:11";
    return tovarn::report::collect_report_data(till, groups_with({{1, 0.25, 20000}, {2, 0.12, 5000}}), true, 2,
                                               25000, 0, 2, 0, {{"CASH", cash_minor}, {"CARD", 15000}}, options);
}

}  // namespace testing_support
