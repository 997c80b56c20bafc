// Writes the SIE file of a typical Z day from a data directory, as the till's
// Z report would, so that tests can check the file with tools of their own.
//
//   voucher_sie DATA_DIR OUT [--difference]
//       books the day with config/company_info.json and the chart of
//       config/chart_of_accounts.json (created when missing; whether
//       bookkeeping is switched on is not looked at) and writes the file to
//       OUT; --difference takes one öre more in cash than was sold
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/src/file_io.hpp"
#include "src/bookkeeping.hpp"
#include "src/chart_of_accounts.hpp"
#include "src/company_info.hpp"
#include "src/data_paths.hpp"
#include "src/sie.hpp"
#include "src/till_config.hpp"
#include "tests/support/day_report.hpp"

namespace {

using namespace tovarn;

int failed(const std::string& message) {
    std::fprintf(stderr, "voucher_sie: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool difference = argc == 4 && std::string_view(argv[3]) == "--difference";
    if (argc != 3 && !difference) {
        std::fputs("usage: voucher_sie DATA_DIR OUT [--difference]\n", stderr);
        return 2;
    }
    const auto paths = data_paths::DataPaths::from_data_dir(argv[1]);
    auto company = company_info::CompanyInfo::load(paths.company_info_path);
    if (!company) return failed(company.error().message);
    auto till = till_config::TillConfig::new_(company->organization.legalName, company->organization.taxID,
                                              company->posId);
    if (!till) return failed(till.error().message);
    auto chart = chart_of_accounts::ChartOfAccounts::load_or_create(paths.chart_of_accounts_path);
    if (!chart) return failed(chart.error().message);
    auto voucher =
        bookkeeping::build_voucher(testing_support::voucher_day(*till, difference ? 10001 : 10000), *chart);
    if (!voucher) return failed(voucher.error());
    const auto sie = sie::render_sie(*voucher, *chart, company->organization.legalName,
                                     till->organisation_number, voucher->date);
    if (auto written = base::write_file_atomic(argv[2], sie); !written)
        return failed(written.error().message);
    return 0;
}
