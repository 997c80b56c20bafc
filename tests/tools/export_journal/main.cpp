// Writes the tax agency's journal export of a data directory, as the till's
// service function does, without starting the till program.
//
//   export_journal DATA_DIR
//       builds the till from counters.db, the open period's journal and
//       config/company_info.json and config/control_unit.json as they stand
//       (no control unit is asked, nothing is journaled), writes the export
//       into the journal folder and prints its path; an error goes to
//       standard error with exit status 1
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "src/company_info.hpp"
#include "src/control_unit.hpp"
#include "src/counter_store.hpp"
#include "src/data_paths.hpp"
#include "src/journal.hpp"
#include "src/till.hpp"
#include "src/till_config.hpp"

namespace {

using namespace tovarn;

int failed(const std::string& message) {
    std::fprintf(stderr, "export_journal: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: export_journal DATA_DIR\n", stderr);
        return 2;
    }
    const auto paths = data_paths::DataPaths::from_data_dir(argv[1]);
    auto counters = counter_store::CounterStore::open(paths.counters_db_path);
    if (!counters) return failed(counters.error().message);
    const auto next_z = counters->next_z_report_number();
    if (!next_z) return failed(next_z.error().message);
    const auto period = journal::open_period(paths.journal_dir, *next_z).number;
    auto journal = journal::Journal::new_(paths.journal_dir, period);
    if (!journal) return failed(journal.error().message);
    auto company = company_info::CompanyInfo::load(paths.company_info_path);
    if (!company) return failed(company.error().message);
    auto config =
        till_config::TillConfig::new_(company->organization.legalName, company->organization.taxID, company->posId);
    if (!config) return failed(config.error().message);
    std::optional<control_unit::ControlUnit> unit;
    if (std::filesystem::exists(paths.control_unit_path)) {
        auto loaded = control_unit::ControlUnit::load(paths.control_unit_path);
        if (!loaded) return failed(loaded.error().message);
        unit = std::move(*loaded);
    }

    auto till = till::Till::new_({}, std::move(*journal), std::move(*counters), std::move(*config),
                                 std::move(*company), std::move(unit));
    const auto exported = till.skvfs_export_all();
    if (!exported) return failed(exported.error());
    std::printf("%s\n", exported->c_str());
    return 0;
}
