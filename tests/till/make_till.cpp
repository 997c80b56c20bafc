#include "tests/till/make_till.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>

#include "src/chart_of_accounts.hpp"
#include "src/company_info.hpp"
#include "src/control_unit.hpp"
#include "src/counter_catch_up.hpp"
#include "src/counter_store.hpp"
#include "src/extended_product_groups.hpp"
#include "src/journal.hpp"
#include "src/key_bindings.hpp"
#include "src/logic_settings.hpp"
#include "src/physical_keymap.hpp"
#include "src/product_lookup_sqlite.hpp"
#include "src/till_config.hpp"
#include "src/vat_rates.hpp"

namespace testing_support {
namespace {

using namespace tovarn;

// Tests compare local times, so every run reads them in one zone.
const bool kZonePinned = [] {
    ::setenv("TZ", "Europe/Stockholm", 1);
    ::tzset();
    return true;
}();

constexpr std::string_view kCompanyInfo = R"({
  "organization": {"legalName": "Kaffe & Bröd AB", "taxID": "556000-0000", "telephone": "08-123 45"},
  "legalAddress": {"streetAddress": "Storgatan 1", "postalCode": "111 22", "addressLocality": "Stockholm"},
  "footer": ["Välkommen åter!"],
  "posId": "Kassa 1"
})";

constexpr std::string_view kControlUnit =
    R"({"controlUnit": "CleanCash Type A", "ver": "1.0", "serialno": "CC1234"})";

constexpr std::string_view kGroups = R"({"groups": [
  {"number": 1, "name": "Livsmedel", "vat_rate_index": 2, "default_price_minor": 1995},
  {"number": 2, "name": "Tjänster", "vat_rate_index": 1, "is_service": true},
  {"number": 3, "name": "Böcker", "vat_rate_index": 3}
]})";

std::string message_of(const std::string& error) {
    return error;
}
template <typename E>
std::string message_of(const E& error) {
    return error.message;
}

template <typename R>
auto must(R result, std::string_view what) {
    if (!result) {
        ADD_FAILURE() << what << ": " << message_of(result.error());
        std::abort();
    }
    return std::move(*result);
}

}  // namespace

TillDataDir::TillDataDir() : paths_(data_paths::DataPaths::from_data_dir(dir_.path())) {
    write_config("company_info.json", kCompanyInfo);
    write_config("extended_product_groups.json", kGroups);
    write_config("control_unit.json", kControlUnit);
}

void TillDataDir::write_config(std::string_view name, std::string_view content) {
    dir_.write(std::filesystem::path("config") / name, content);
}

void TillDataDir::remove_control_unit() {
    std::filesystem::remove(paths_.control_unit_path);
}

void TillDataDir::write_journal(std::string_view content, std::int64_t period) {
    dir_.write(std::filesystem::path("journal") / journal::period_file_name(period), content);
}

void TillDataDir::write_journal_fixture(std::string_view fixture_name) {
    write_journal(test_file(std::string("fixtures/recovery/") + std::string(fixture_name)));
}

std::chrono::system_clock::time_point fixed_time() {
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 14;
    tm.tm_min = 7;
    tm.tm_sec = 9;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

till::Till make_till(TillDataDir& data) {
    (void)kZonePinned;
    const auto& p = data.paths();
    const auto company = must(company_info::CompanyInfo::load(p.company_info_path), "company info");
    auto config = must(till_config::TillConfig::new_(company.organization.legalName,
                                                     company.organization.taxID, company.posId),
                       "till config");
    const auto logic = must(logic_settings::LogicSettings::load(p.logic_settings_path), "logic settings");
    const auto rates = must(vat_rates::VatRates::load(p.vat_rates_path), "vat rates");
    std::map<std::int32_t, product_group::ProductGroup> groups;
    for (auto& g : must(extended_product_groups::load(p.extended_product_groups_path, rates), "groups")) {
        groups.emplace(g.number, std::move(g));
    }
    auto counters = must(counter_store::CounterStore::open(p.counters_db_path), "counters");
    (void)counter_catch_up::catch_up(counters, p.journal_dir);
    const auto next_z = must(counters.next_z_report_number(), "next Z number");
    journal::JournalOptions options;
    options.clock = [moved = data.clock_moved] { return fixed_time() + *moved; };
    options.make_writer = [fail = data.fail_journal_writes, failing = data.failing_journal_writes,
                           type = data.fail_journal_event_type,
                           calls = data.journal_file_calls](const std::filesystem::path& dir, std::int64_t period,
                                                            bool sync_parent) -> journal::LineWriter {
        journal::LineWriter file = journal::make_file_writer_with(dir, period, sync_parent, calls);
        return [fail, failing, type, file](std::string_view line) -> base::Status {
            const bool of_type =
                !type->empty() && line.find("\"event_type\":\"" + *type + "\"") != std::string_view::npos;
            const bool fails = *fail || *failing > 0 || of_type;
            if (*failing > 0) --*failing;
            if (fails) return base::fail(base::Error{"No space left on device"});
            return file(line);
        };
    };
    auto period = journal::open_period(p.journal_dir, next_z);
    options.period_file = std::move(period.file);
    auto journal = must(journal::Journal::new_(p.journal_dir, period.number, std::move(options)), "journal");

    std::optional<control_unit::ControlUnit> unit;
    if (std::filesystem::exists(p.control_unit_path))
        unit = must(control_unit::ControlUnit::load(p.control_unit_path), "control unit");
    auto till = till::Till::new_(std::move(groups), std::move(journal), std::move(counters),
                                 std::move(config), company, std::move(unit));
    till.vat_rates = rates;
    till.decimal_places = logic.decimal_places;
    till.change_fund_carry_over = logic.change_fund_carry_over;
    till.chart_of_accounts =
        must(chart_of_accounts::ChartOfAccounts::load_or_create(p.chart_of_accounts_path), "chart of accounts");
    if (logic.service_code) till.service_code = *logic.service_code;
    till.key_bindings = must(key_bindings::KeyBindings::load(p.key_bindings_path), "key bindings");
    till.scancode_map = must(physical_keymap::PhysicalKeymap::load(p.web_keymap_path), "keymap").codes;
    till.product_lookup = std::make_unique<product_lookup_sqlite::SqliteProductLookup>(
        must(product_lookup_sqlite::SqliteProductLookup::open(p.products_db_path), "products"));
    return till;
}

std::string test_file(std::string_view relative) {
    const auto path = std::filesystem::path(VEXO_SOURCE_DIR) / "tests" / "till" / relative;
    return TempDir::read(path);
}

std::vector<std::string> warning_rows(const tovarn::till::DisplaySnapshot& shown) {
    std::vector<std::string> rows;
    for (const auto& line : shown.display_lines) {
        if (line.style == "warning" && !line.columns.empty()) rows.push_back(line.columns[0].text);
    }
    return rows;
}

}  // namespace testing_support
