#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "src/counter_store.hpp"
#include "src/journal.hpp"
#include "src/till.hpp"
#include "tests/support/command.hpp"
#include "tests/support/skvfs_check.hpp"
#include "tests/till/make_till.hpp"
#include "tests/till/sale_support.hpp"

namespace {

using namespace tovarn;
using testing_support::TempDir;
using testing_support::TillDataDir;

const std::string kNoIdentity =
    "No CONTROL_UNIT_IDENTITY event found in the journal - the kontrollenhet's own tillverkningsnummer (CCSP "
    "IQ/IR) is required for a valid SKVFS export; a startup identity check must succeed at least once first";
const std::string kNoSerial =
    "control_unit_serial_number (TillverkningsnummerForKassaregistret) is required for a valid export - "
    "config/control_unit.json's own serialno is empty/unconfigured";

// The fixture journal of two periods, the first closed by its Z report.
void copy_fixture_journal(const std::filesystem::path& data_dir) {
    const auto fixture = testing_support::skvfs_test_dir() / "data" / "journal";
    std::filesystem::create_directories(data_dir / "journal");
    for (const auto& entry : std::filesystem::directory_iterator(fixture))
        std::filesystem::copy_file(entry.path(), data_dir / "journal" / entry.path().filename());
    auto counters = counter_store::CounterStore::open(data_dir / "counters.db");
    ASSERT_TRUE(counters);
    ASSERT_TRUE(counters->take_z_report_number());
}

std::vector<std::string> exports_in(const std::filesystem::path& journal_dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(journal_dir)) {
        if (entry.path().extension() != ".ndjson") names.push_back(entry.path().filename().string());
    }
    return names;
}

std::string golden() {
    return TempDir::read(testing_support::skvfs_test_dir() / "golden" / "fixture_export.xml");
}

TEST(till_skvfs_export, the_service_code_writes_the_whole_journal) {
    TillDataDir data;
    data.write_config("logic_settings.json", R"({"skvfs_export": {"service_code": 4711}})");
    copy_fixture_journal(data.dir().path());
    auto till = testing_support::make_till(data);
    ASSERT_EQ(till.service_code, 4711u);
    ASSERT_EQ(till.journal.period_number(), 2);
    ASSERT_TRUE(till.receipt.lines.empty());

    ASSERT_TRUE(testing_support::type(till, "4711"));
    const auto outcome = testing_support::press(till, till::code::kSubtotal);
    ASSERT_TRUE(outcome && *outcome) << testing_support::error_of(outcome);
    ASSERT_TRUE((*outcome)->skvfs_export);
    ASSERT_TRUE(*(*outcome)->skvfs_export) << (*outcome)->skvfs_export->error();
    const auto path = (*outcome)->skvfs_export->value();
    EXPECT_EQ(path, data.paths().journal_dir / "skvfs_export_20260305140709.xml");
    EXPECT_EQ(till.buffer, "");

    const std::string xml = TempDir::read(path);
    EXPECT_NE(xml.find("<utreko:TidpunktForNarExportAvDataFranJournalminnetSker>2026-03-05T14:07:09<"),
              std::string::npos);
    EXPECT_NE(xml.find("<utreko:ValdSluttidpunktForExportAvDataFranJournalminnet>2026-03-05T14:07:09<"),
              std::string::npos);
    EXPECT_EQ(testing_support::without_export_times(xml), golden());
    const auto check = testing_support::check_skvfs_xml(path);
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(exports_in(data.paths().journal_dir), std::vector<std::string>{path.filename().string()});
    EXPECT_FALSE(till.journal.pending()) << "the export journals nothing";
}

TEST(till_skvfs_export, no_file_without_what_the_export_needs) {
    struct Case {
        const char* name;
        std::string control_unit;  // empty: no control_unit.json
        bool with_identity;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"the control unit never told its identity",
         R"({"controlUnit": "CleanCash Type A", "ver": "1.0", "serialno": "CC1234"})", false, kNoIdentity},
        {"an empty serial number", R"({"controlUnit": "CleanCash Type A", "ver": "1.0", "serialno": ""})", true,
         kNoSerial},
        {"no control unit settings", "", true, kNoSerial},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TillDataDir data;
        if (c.control_unit.empty()) {
            data.remove_control_unit();
        } else {
            data.write_config("control_unit.json", c.control_unit);
        }
        if (c.with_identity) {
            data.write_journal(
                R"({"event_id":1,"event_type":"CONTROL_UNIT_IDENTITY","timestamp":"2026-03-05T08:00:00","manufacturing_id":"MID"})"
                "\n");
        }
        auto till = testing_support::make_till(data);
        const auto exported = till.skvfs_export_all();
        ASSERT_FALSE(exported);
        EXPECT_EQ(exported.error(), c.error);
        EXPECT_TRUE(exports_in(data.paths().journal_dir).empty());
    }
}

TEST(till_skvfs_export, the_export_tool_on_a_data_directory_matches_the_golden) {
    TempDir dir;
    const auto data_dir = dir.path() / "data";
    std::filesystem::create_directories(data_dir);
    std::filesystem::copy(testing_support::skvfs_test_dir() / "data" / "config", data_dir / "config",
                          std::filesystem::copy_options::recursive);
    copy_fixture_journal(data_dir);
    const auto run = testing_support::run_command(std::string(EXPORT_JOURNAL) + " " +
                                                      testing_support::shell_quoted(data_dir.string()),
                                                  std::chrono::seconds(60));
    ASSERT_EQ(run.status, 0) << run.output;
    const std::filesystem::path written(run.output.substr(0, run.output.find('\n')));
    EXPECT_EQ(written.parent_path(), data_dir / "journal");
    EXPECT_TRUE(written.filename().string().starts_with("skvfs_export_")) << written;
    EXPECT_EQ(testing_support::without_export_times(TempDir::read(written)), golden());
    const auto check = testing_support::check_skvfs_xml(written);
    EXPECT_EQ(check.status, 0) << check.output;

    // Without the identity event the tool says why on standard error.
    std::filesystem::remove(data_dir / "journal" / journal::period_file_name(1));
    std::filesystem::remove(written);
    const auto refused = testing_support::run_command(
        std::string(EXPORT_JOURNAL) + " " + testing_support::shell_quoted(data_dir.string()) + " 2>&1",
        std::chrono::seconds(60));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output, "export_journal: " + kNoIdentity + "\n");
    EXPECT_TRUE(exports_in(data_dir / "journal").empty());
}

}  // namespace
