#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "src/journal.hpp"

// A generated journal of many Z periods, as a busy shop's year would leave it.
namespace bench_support {

inline constexpr const char* kTime = R"("timestamp":"2026-03-05T14:07:09")";

// Receipts in one Z period of a busy shop.
inline constexpr int kReceiptsPerPeriod = 300;

// A receipt as the till journals it: three lines, the payment, the control
// unit's answer, the printed layout and the hand-out.
inline std::string receipt_lines(std::uint64_t& id, int receipt) {
    std::string out;
    for (int k = 0; k < 3; ++k) {
        out += fmt::format(R"({{"event_id":{},"event_type":"LINE_ADDED",{},"amount_minor":{},"is_service":false,)"
                           R"("product_group_name":"Kaffe bryggt","product_group_number":{},"quantity":1,)"
                           R"("sku":"100{}","unit_price_minor":2500,"vat_rate":0.12}})"
                           "\n",
                           ++id, kTime, 2500 + k, 1 + k, k);
    }
    out += fmt::format(R"({{"event_id":{},"event_type":"PAYMENT",{},"amount_minor":7503,"method":"CASH",)"
                       R"("receipt_number":{},"tendered_minor":10000}})"
                       "\n",
                       ++id, kTime, receipt);
    out += fmt::format(R"({{"event_id":{},"event_type":"CONTROL_UNIT_VERIFICATION",{},"control_code":"ABCD1234EFGH",)"
                       R"("control_unit_id":"CC-0001","receipt_number":{},"success":true}})"
                       "\n",
                       ++id, kTime, receipt);
    std::string rows = fmt::format(
        R"({{"type":"text","style":"dbl_size","columns":["KVITTO"],"align":"center"}},)"
        R"({{"type":"text","style":"normal","columns":["Kvitto nr {}"],"align":"center"}},)",
        receipt);
    for (int k = 0; k < 12; ++k) {
        rows += fmt::format(R"({{"type":"text","style":"normal","columns":["Kaffe bryggt {}","25:0{}"],)"
                            R"("tabs_percent":[0.0,85.0],"alignments":["left","right"]}},)",
                            k, k % 10);
    }
    rows.pop_back();
    out += fmt::format(R"({{"event_id":{},"event_type":"RECEIPT_LAYOUT",{},"document_number":{},)"
                       R"("footer":["Välkommen åter!"],"receipt_width":"flexible","rows":[{}]}})"
                       "\n",
                       ++id, kTime, receipt, rows);
    out += fmt::format(R"({{"event_id":{},"event_type":"RECEIPT_DISTRIBUTION",{},"status":"PAPER"}})"
                       "\n",
                       ++id, kTime);
    return out;
}

// Period files 1 to `periods` in `journal_dir`, each of `receipts` receipts
// numbered on from the last file's; with `z_reports` each file ends in its
// day's Z report. One file is held in memory at a time.
inline void write_journal_year(const std::filesystem::path& journal_dir, int periods, int receipts,
                               bool z_reports = false) {
    std::filesystem::create_directories(journal_dir);
    int receipt = 0;
    for (int period = 1; period <= periods; ++period) {
        std::uint64_t id = 0;
        std::string text;
        for (int k = 0; k < receipts; ++k) text += receipt_lines(id, ++receipt);
        if (z_reports) {
            text += fmt::format(
                R"({{"event_id":{},"event_type":"Z_REPORT",{},"company_name":"Kaffebaren AB",)"
                R"("organisation_number":"556677-8899","produced_at":"2026-03-05T18:00:00","register_designation":"Kassa 1",)"
                R"("total_sales_minor":{},"total_sales_by_main_group_minor":{{}},"vat_by_rate":[{{"vat_rate":0.12,)"
                R"("vat_minor":{},"net_minor":0}}],"change_fund_minor":0,"receipt_count":{},)"
                R"("sales_by_payment_method_minor":{{"CASH":{}}},"z_report_sequence_number":{}}})"
                "\n",
                ++id, kTime, 7503 * receipts, 804 * receipts, receipts, 7503 * receipts, period);
        }
        std::ofstream(journal_dir / tovarn::journal::period_file_name(period), std::ios::binary) << text;
    }
}

}  // namespace bench_support
