#pragma once

#include <string>

// The bookkeeping accounts the Z report's voucher is made with.
namespace tovarn::chart_of_accounts {

// Only what the till reads of the chart so far: whether a voucher is made
// at all, and the account that takes a difference.
struct ChartOfAccounts {
    bool enabled = false;
    std::string imbalance = "2999";

    // The built-in chart: bookkeeping switched off.
    static ChartOfAccounts bas_default() { return {}; }
};

}  // namespace tovarn::chart_of_accounts
