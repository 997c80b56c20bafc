#pragma once

#include <filesystem>
#include <string>

#include "base/src/result.hpp"

// The bookkeeping accounts the Z report's voucher is made with.
namespace tovarn::chart_of_accounts {

struct ChartOfAccountsError {
    std::string message;
};

// Only what the till reads of the chart so far: whether a voucher is made
// at all, and the account that takes a difference.
struct ChartOfAccounts {
    bool enabled = false;
    std::string imbalance = "2999";

    // The built-in chart: bookkeeping switched off.
    static ChartOfAccounts bas_default() { return {}; }

    // The chart of chart_of_accounts.json. Until the chart's own reader
    // comes, every till keeps the built-in chart (bookkeeping off) and the
    // file is neither read nor written.
    static base::Result<ChartOfAccounts, ChartOfAccountsError> load_or_create(
        const std::filesystem::path& path);
};

}  // namespace tovarn::chart_of_accounts
