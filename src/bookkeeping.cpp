#include "src/bookkeeping.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "base/src/checked_math.hpp"
#include "base/src/json_plain.hpp"
#include "base/src/quoted.hpp"
#include "src/receipt_layout_rows.hpp"

namespace tovarn::bookkeeping {
namespace {

using chart_of_accounts::ChartOfAccounts;

// A voucher whose amounts do not fit 64 bits is refused rather than booked wrapped.
constexpr std::string_view kTooLarge = "beloppen är för stora för ett verifikat";

std::optional<std::int64_t> checked_sum(const std::vector<VoucherLine>& lines, std::int64_t VoucherLine::*amount) {
    std::optional<std::int64_t> total = 0;
    for (const auto& line : lines) {
        if (total) total = base::checked_add(*total, line.*amount);
    }
    return total;
}

// Within a built voucher, which build_voucher has checked.
std::int64_t sum(const std::vector<VoucherLine>& lines, std::int64_t VoucherLine::*amount) {
    return checked_sum(lines, amount).value_or(0);
}

// Step one: each payment method's takings on its account; money paid out
// (a negative amount) goes to the credit side.
base::Status post_payments(const report::XReportData& report, const ChartOfAccounts& chart,
                           LineBuilder& builder) {
    for (const auto& [method, amount] : report.sales_by_payment_method_minor) {
        const auto account = chart.payment_methods.find(method);
        if (account == chart.payment_methods.end()) {
            return base::fail(
                base::Error{fmt::format("betalmedlet {} saknar konto i kontoplanen", base::quoted(method))});
        }
        const auto name = receipt_layout::payment_print_name(method);
        if (amount >= 0) {
            builder.debit(account->second, amount, fmt::format("Försäljning {}", name));
        } else if (const auto paid_out = base::checked_sub(0, amount)) {
            builder.credit(account->second, *paid_out, fmt::format("Utgivet {}", name));
        } else {
            return base::fail(base::Error{std::string(kTooLarge)});
        }
    }
    return {};
}

// Step two: net and VAT of every group's sales and returns at every rate.
base::Status post_group_sales(const report::XReportData& report, const ChartOfAccounts& chart,
                              LineBuilder& builder) {
    for (const auto& row : report.sales_by_group_and_rate) {
        const auto accounts = chart.accounts_for(row.group_number, row.vat_rate);
        if (!accounts) {
            return base::fail(
                base::Error{fmt::format("momssatsen {} % saknar konton i kontoplanen (varugrupp {})",
                                        chart_of_accounts::rate_key(row.vat_rate), row.group_number)});
        }
        const auto label = rate_label(row.vat_rate);
        struct Required {
            const std::string& account;
            const char* kind;
            bool needed;
        };
        // A VAT account is required even where the VAT is 0, so that a rate
        // that has sales is always fully mapped.
        const std::array<Required, 4> required{
            {{accounts->net_debit, "netto debet", row.debit_gross_minor != 0},
             {accounts->vat_debit, "moms debet", row.debit_gross_minor != 0},
             {accounts->net_credit, "netto kredit", row.credit_gross_minor != 0},
             {accounts->vat_credit, "moms kredit", row.credit_gross_minor != 0}}};
        for (const auto& r : required) {
            if (r.needed && r.account.empty()) {
                return base::fail(base::Error{
                    fmt::format("varugrupp {} saknar konto för {} vid {} % - fyll i det i kontoplanen",
                                row.group_number, r.kind, label)});
            }
        }
        const auto sales_net = base::checked_sub(row.debit_gross_minor, row.debit_vat_minor);
        const auto returns_net = base::checked_sub(row.credit_gross_minor, row.credit_vat_minor);
        if (!sales_net || !returns_net) return base::fail(base::Error{std::string(kTooLarge)});
        builder.credit(accounts->net_debit, *sales_net, fmt::format("Försäljning {} %", label));
        builder.credit(accounts->vat_debit, row.debit_vat_minor, fmt::format("Utgående moms {} %", label));
        builder.debit(accounts->net_credit, *returns_net, fmt::format("Retur {} %", label));
        builder.debit(accounts->vat_credit, row.credit_vat_minor, fmt::format("Moms retur {} %", label));
    }
    return {};
}

using Json = nlohmann::ordered_json;

std::int64_t integer_or_zero(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? 0 : base::json::as_i64(*found).value_or(0);
}

std::string text_or_empty(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

report::XReportData voucher_figures_from_journal(const Json& line) {
    report::XReportData report;
    report.is_z_report = true;
    report.produced_at = text_or_empty(line, "produced_at");
    report.register_designation = text_or_empty(line, "register_designation");
    if (const auto number = line.find("z_report_sequence_number"); number != line.end()) {
        report.z_report_sequence_number = base::json::as_i64(*number);
    }
    report.total_sales_minor = integer_or_zero(line, "total_sales_minor");
    report.discount_total_minor = integer_or_zero(line, "discount_total_minor");
    if (const auto rows = line.find("sales_by_group_and_rate"); rows != line.end() && rows->is_array()) {
        for (const auto& row : *rows) report.sales_by_group_and_rate.push_back(sales_row_from_json(row));
    }
    if (const auto methods = line.find("sales_by_payment_method_minor");
        methods != line.end() && methods->is_object()) {
        for (const auto& [method, amount] : methods->items()) {
            if (const auto minor = base::json::as_i64(amount)) report.sales_by_payment_method_minor[method] = *minor;
        }
    }
    return report;
}

report::GroupRateSales sales_row_from_json(const Json& row) {
    report::GroupRateSales sales;
    if (!row.is_object()) return sales;
    // A group number beyond what a group can have is as good as none.
    const auto group = integer_or_zero(row, "group_number");
    if (group >= std::numeric_limits<std::int32_t>::min() && group <= std::numeric_limits<std::int32_t>::max()) {
        sales.group_number = static_cast<std::int32_t>(group);
    }
    if (const auto rate = row.find("vat_rate"); rate != row.end() && rate->is_number()) {
        sales.vat_rate = rate->get<double>();
    }
    sales.debit_gross_minor = integer_or_zero(row, "debit_gross_minor");
    sales.debit_vat_minor = integer_or_zero(row, "debit_vat_minor");
    sales.credit_gross_minor = integer_or_zero(row, "credit_gross_minor");
    sales.credit_vat_minor = integer_or_zero(row, "credit_vat_minor");
    return sales;
}

std::int64_t Voucher::total_debit_minor() const {
    return sum(lines, &VoucherLine::debit_minor);
}

std::int64_t Voucher::total_credit_minor() const {
    return sum(lines, &VoucherLine::credit_minor);
}

void LineBuilder::add(std::map<std::string, Entry>& side, const std::string& account,
                      std::int64_t amount_minor, std::string_view text) {
    if (account.empty() || amount_minor == 0) return;
    auto& entry = side.try_emplace(account, Entry{0, std::string(text)}).first->second;
    const auto total = base::checked_add(entry.total_minor, amount_minor);
    if (!total) overflowed_ = true;
    entry.total_minor = total.value_or(entry.total_minor);
}

void LineBuilder::debit(const std::string& account, std::int64_t amount_minor, std::string_view text) {
    add(debits_, account, amount_minor, text);
}

void LineBuilder::credit(const std::string& account, std::int64_t amount_minor, std::string_view text) {
    add(credits_, account, amount_minor, text);
}

std::vector<VoucherLine> LineBuilder::lines() const {
    std::vector<VoucherLine> lines;
    for (const auto& [account, entry] : debits_) lines.push_back({account, entry.total_minor, 0, entry.text});
    for (const auto& [account, entry] : credits_)
        lines.push_back({account, 0, entry.total_minor, entry.text});
    std::stable_sort(lines.begin(), lines.end(), [](const VoucherLine& a, const VoucherLine& b) {
        if (a.account != b.account) return a.account < b.account;
        return a.debit_minor > b.debit_minor;
    });
    return lines;
}

std::string rate_label(double vat_rate) {
    const double percent = vat_rate * 100;
    const double whole = std::round(percent);  // half away from zero
    if (std::fabs(percent - whole) <= 1e-9) return fmt::format("{:.0f}", whole == 0 ? 0.0 : whole);
    std::array<char, 64> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), percent);
    return std::string(buffer.data(), end);
}

std::string voucher_date(std::string_view produced_at) {
    std::string digits;
    for (const char c : produced_at.substr(0, produced_at.find('T'))) {
        if (c >= '0' && c <= '9') digits += c;
    }
    return digits.size() == 8 ? digits : std::string();
}

base::Result<Voucher, std::string> build_voucher(const report::XReportData& report,
                                                 const chart_of_accounts::ChartOfAccounts& chart) {
    LineBuilder builder;
    if (auto posted = post_payments(report, chart, builder); !posted)
        return base::fail(posted.error().message);
    if (auto posted = post_group_sales(report, chart, builder); !posted)
        return base::fail(posted.error().message);
    if (report.discount_total_minor != 0) {
        if (chart.discounts.empty()) return base::fail(std::string("rabatter saknar konto i kontoplanen"));
        builder.debit(chart.discounts, report.discount_total_minor, "Lämnade rabatter");
    }

    Voucher voucher;
    voucher.series = chart.series;
    voucher.number = report.z_report_sequence_number.value_or(0);
    voucher.date = voucher_date(report.produced_at);
    voucher.lines = builder.lines();
    voucher.text = fmt::format("Dagsrapport Z{}, {}", voucher.number, report.register_designation);

    const auto debit = checked_sum(voucher.lines, &VoucherLine::debit_minor);
    const auto credit = checked_sum(voucher.lines, &VoucherLine::credit_minor);
    const auto checked_difference = debit && credit ? base::checked_sub(*debit, *credit) : std::nullopt;
    // The balancing line takes the difference's opposite on the other side.
    if (builder.overflowed() || !checked_difference || !base::checked_sub(0, *checked_difference)) {
        return base::fail(std::string(kTooLarge));
    }
    const std::int64_t difference = *checked_difference;
    if (difference != 0) {
        if (chart.imbalance.empty()) {
            return base::fail(fmt::format(
                "verifikatet går inte ihop ({} öre) och inget avräkningskonto är angivet", difference));
        }
        VoucherLine balancing{chart.imbalance, 0, 0, "Avräkning, differens"};
        if (difference < 0) {
            balancing.debit_minor = -difference;
        } else {
            balancing.credit_minor = difference;
        }
        voucher.lines.push_back(std::move(balancing));
        voucher.imbalance_minor = difference;
        voucher.text += " (DIFFERENS)";
    }
    return voucher;
}

}  // namespace tovarn::bookkeeping
