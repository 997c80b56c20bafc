#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/result.hpp"
#include "src/chart_of_accounts.hpp"
#include "src/report.hpp"

// The Z day as one bookkeeping voucher: the day report's figures posted to
// the accounts of the chart, balanced or refused.
namespace tovarn::bookkeeping {

// One posting: either a debit or a credit, amounts in öre.
struct VoucherLine {
    std::string account;
    std::int64_t debit_minor = 0;
    std::int64_t credit_minor = 0;
    std::string text;

    bool operator==(const VoucherLine&) const = default;
};

struct Voucher {
    std::string series;
    std::int64_t number = 0;  // the Z report's number, 0 when it has none
    std::string date;         // YYYYMMDD, or empty when the report's time has no such day
    std::string text;
    std::vector<VoucherLine> lines;
    // Debit minus credit before the difference line was added; 0 when the
    // postings balanced by themselves.
    std::int64_t imbalance_minor = 0;

    std::int64_t total_debit_minor() const;
    std::int64_t total_credit_minor() const;

    bool operator==(const Voucher&) const = default;
};

// Sums the postings per account and side while a voucher is built; an
// account keeps the text of its first posting on that side.
class LineBuilder {
  public:
    // Nothing happens for an empty account or a zero amount; a negative
    // amount stays on the side it was given.
    void debit(const std::string& account, std::int64_t amount_minor, std::string_view text);
    void credit(const std::string& account, std::int64_t amount_minor, std::string_view text);

    // Debit lines, then credit lines, sorted by account (byte-wise) and, for
    // one account, its debit line first.
    std::vector<VoucherLine> lines() const;
    // True once an account's total would not fit 64 bits: the lines are then wrong.
    bool overflowed() const { return overflowed_; }

  private:
    struct Entry {
        std::int64_t total_minor = 0;
        std::string text;
    };
    void add(std::map<std::string, Entry>& side, const std::string& account, std::int64_t amount_minor,
             std::string_view text);

    std::map<std::string, Entry> debits_;
    std::map<std::string, Entry> credits_;
    bool overflowed_ = false;
};

// The figures a voucher is made of, read back from a Z report's journal
// line: a missing value, or one of another type, is 0 (or empty).
report::XReportData voucher_figures_from_journal(const nlohmann::ordered_json& z_report_line);
// One element of a Z report line's "sales_by_group_and_rate", read the same way.
report::GroupRateSales sales_row_from_json(const nlohmann::ordered_json& row);

// The voucher of a day report, or the first reason (in Swedish, for the
// operator) why the chart cannot book it.
base::Result<Voucher, std::string> build_voucher(const report::XReportData& report,
                                                 const chart_of_accounts::ChartOfAccounts& chart);

// A VAT rate (a fraction) as the posting texts name it: whole per cent when
// it is one ("25"), else the shortest decimal that reads back ("12.5").
std::string rate_label(double vat_rate);

// The report's day, YYYYMMDD, from its local time text; empty when the part
// before "T" does not hold exactly eight digits.
std::string voucher_date(std::string_view produced_at);

}  // namespace tovarn::bookkeeping
