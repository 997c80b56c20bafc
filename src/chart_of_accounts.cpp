#include "src/chart_of_accounts.hpp"

namespace tovarn::chart_of_accounts {

base::Result<ChartOfAccounts, ChartOfAccountsError> ChartOfAccounts::load_or_create(
    const std::filesystem::path& /*path*/) {
    return bas_default();
}

}  // namespace tovarn::chart_of_accounts
