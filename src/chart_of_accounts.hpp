#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/src/result.hpp"

// Which ledger accounts exist and which account every figure of a Z day is
// posted to, from config/chart_of_accounts.json. The till reads it once at
// start-up; the setup program reads, edits and saves the same file.
namespace tovarn::chart_of_accounts {

struct ChartOfAccountsError {
    std::string message;
};

struct Account {
    std::string number;  // compared byte for byte, e.g. "1910"
    std::string name;

    bool operator==(const Account&) const = default;
};

// The four accounts of one VAT rate, each empty when not set. "debit" and
// "credit" follow the day report's sale and return columns, not the side of
// the posting: the sales' net amount is credited to `net_debit`.
struct RateAccounts {
    std::string net_debit;
    std::string net_credit;
    std::string vat_debit;
    std::string vat_credit;

    bool operator==(const RateAccounts&) const = default;
};

// Keyed by rate key (see rate_key); sorted, so the file comes out the same on every run.
using RateAccountMap = std::map<std::string, RateAccounts>;

// A default-made chart is what an empty file reads as: bookkeeping off,
// series "Z", no accounts and no mappings.
struct ChartOfAccounts {
    bool enabled = false;
    std::string series = "Z";
    std::vector<Account> accounts;                       // in file order
    std::map<std::string, std::string> payment_methods;  // payment method name -> account number
    std::string discounts;
    std::string rounding;   // checked against `accounts`, but no voucher line posts to it
    std::string imbalance;  // takes the difference of a voucher that does not balance
    RateAccountMap default_group_accounts;
    std::map<std::string, RateAccountMap> group_accounts;  // keyed by product group number in decimal

    // The chart based on the Swedish BAS chart, bookkeeping off.
    static ChartOfAccounts bas_default();

    // The chart of the file; when the file does not exist, the default chart,
    // which is written there first.
    static base::Result<ChartOfAccounts, ChartOfAccountsError> load_or_create(
        const std::filesystem::path& path);

    // The chart of a JSON text, read leniently and then checked so that every
    // mapping names a listed account; every message starts with `context`.
    static base::Result<ChartOfAccounts, ChartOfAccountsError> parse(std::string_view json_text,
                                                                     std::string_view context);
    // `parse` as the setup program calls it, its messages naming "kontoplanen".
    static base::Result<ChartOfAccounts, ChartOfAccountsError> from_json_str(std::string_view json_text);

    // Replaces the file with `to_json`, pretty-printed, atomically.
    base::Result<void, ChartOfAccountsError> save(const std::filesystem::path& path) const;

    // The file's form, keys in file order.
    nlohmann::ordered_json to_json() const;

    // The accounts of a product group's sales at a VAT rate (a fraction): the
    // group's own entry for the rate, else the default for the rate, else none.
    std::optional<RateAccounts> accounts_for(std::int32_t group_number, double vat_rate) const;

    bool operator==(const ChartOfAccounts&) const = default;
};

// The key of a VAT rate (a fraction) in the chart: per cent with one decimal,
// "25.0" for 0.25, "12.5" for 0.125.
std::string rate_key(double vat_rate);

}  // namespace tovarn::chart_of_accounts
