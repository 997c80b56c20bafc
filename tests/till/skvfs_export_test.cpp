#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "src/counter_store.hpp"
#include "src/journal.hpp"
#include "src/till.hpp"
#include "tests/support/command.hpp"
#include "tests/support/skvfs_check.hpp"
#include "tests/support/skvfs_receipts.hpp"
#include "tests/till/control_unit_fakes.hpp"
#include "tests/till/make_till.hpp"
#include "tests/till/sale_support.hpp"

namespace {

using namespace tovarn;
using testing_support::ExportedReceipt;
using testing_support::press;
using testing_support::ScriptedVerifier;
using testing_support::Shop;
using testing_support::TempDir;
using testing_support::TillDataDir;
using testing_support::type;
namespace keys = testing_support::sale_keys;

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

    // Without the identity event (the period's first line holds another) the
    // tool says why on standard error.
    const auto first_period = data_dir / "journal" / journal::period_file_name(1);
    const std::string lines = TempDir::read(first_period);
    std::ofstream(first_period, std::ios::binary | std::ios::trunc)
        << R"({"event_id":1,"event_type":"RECEIPT_OPENED","timestamp":"2026-03-05T08:00:00"})"
        << lines.substr(lines.find('\n'));
    std::filesystem::remove(written);
    const auto refused = testing_support::run_command(
        std::string(EXPORT_JOURNAL) + " " + testing_support::shell_quoted(data_dir.string()) + " 2>&1",
        std::chrono::seconds(60));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output, "export_journal: " + kNoIdentity + "\n");
    EXPECT_TRUE(exports_in(data_dir / "journal").empty());
}

// The till's start-up journals the control unit's identity; the tests'
// tills are built without asking the unit.
void journal_identity(till::Till& till) {
    journal::JournalEvent identity;
    identity.event_type = journal::JournalEventType::ControlUnitIdentity;
    identity.data["success"] = true;
    identity.data["manufacturing_id"] = "MID-0001";
    ASSERT_EQ(till.journal.record(identity).value().outcome, journal::JournalOutcome::Written);
}

// An open amount typed in öre on a product-group key.
void sell(till::Till& till, const char* minor, std::uint32_t group_key) {
    ASSERT_TRUE(type(till, minor));
    ASSERT_TRUE(press(till, group_key)) << testing_support::error_of(press(till, group_key));
}

std::vector<ExportedReceipt> export_receipts(till::Till& till) {
    const auto exported = till.skvfs_export_all();
    EXPECT_TRUE(exported) << exported.error();
    if (!exported) return {};
    const auto check = testing_support::check_skvfs_xml(*exported);
    EXPECT_EQ(check.status, 0) << check.output;
    auto receipts = testing_support::exported_receipts(TempDir::read(*exported));
    EXPECT_TRUE(receipts) << "the export does not parse";
    return receipts.value_or(std::vector<ExportedReceipt>{});
}

// Kaffe 30,00 and Bröd 20,00 paid in cash while the unit is silent; No;
// Bröd voided, Te 15,00 added, paid by Swish and signed: the unit signed
// one receipt, and the export holds that one receipt and nothing of the
// attempt.
TEST(till_skvfs_export, an_attempt_the_unit_never_signed_is_no_receipt) {
    Shop s;
    journal_identity(s.till);
    const auto unit = testing_support::install_verifier(s.till, {std::string("Kontrollenheten svarade inte")});
    sell(s.till, "3000", keys::kFood);
    sell(s.till, "2000", keys::kFood);
    ASSERT_EQ(testing_support::error_of(press(s.till, till::code::kCash)), "");
    ASSERT_TRUE(s.till.pending_control_unit_decision);
    ASSERT_TRUE(press(s.till, till::code::kNo));
    s.till.selected_line_event_id = s.till.receipt.lines.back().event_id;
    ASSERT_TRUE(press(s.till, keys::kVoid));
    sell(s.till, "1500", keys::kFood);
    ASSERT_TRUE(press(s.till, till::code::kSwish));
    ASSERT_EQ(unit->registered.size(), 1u);
    const auto& sale = unit->registered.front();
    ASSERT_EQ(sale.total_minor, 4500);

    const auto receipts = export_receipts(s.till);
    ASSERT_EQ(receipts.size(), 1u);
    const ExportedReceipt& r = receipts.front();
    EXPECT_EQ(std::to_string(r.number), sale.receipt_number);
    EXPECT_EQ(r.articles, (std::vector<std::pair<std::string, std::string>>{{"Livsmedel", "30.00"},
                                                                            {"Livsmedel", "15.00"}}));
    EXPECT_EQ(r.total, "45.00");
    EXPECT_EQ(r.payments, (std::vector<std::pair<std::string, std::string>>{{"SWISH", "45.00"}}));
    EXPECT_EQ(r.vat_by_rate, testing_support::signed_vat_by_rate(sale));
    ASSERT_TRUE(r.control_code);
    EXPECT_TRUE(r.control_code->starts_with(ScriptedVerifier::kCode));
}

// The till died after the PAYMENT line, before the unit answered: the
// restarted till holds the lines again and the next payment is signed. The
// export holds the signed receipt with all its lines, and no receipt for
// the attempt.
TEST(till_skvfs_export, a_payment_cut_off_by_a_kill_is_no_receipt) {
    std::string journal;
    {
        Shop before;
        journal_identity(before.till);
        const auto unit = testing_support::install_verifier(before.till, {std::string("död")});
        sell(before.till, "3000", keys::kFood);
        sell(before.till, "2000", keys::kService);
        (void)press(before.till, till::code::kCash);
        journal = testing_support::through_first_payment(testing_support::period_file(before.data));
    }
    TillDataDir data;
    data.write_journal(journal);
    auto till = testing_support::make_till(data);
    testing_support::set_up_shop(till);
    ASSERT_EQ(till.receipt.lines.size(), 2u);
    const auto unit = testing_support::install_verifier(till);
    ASSERT_TRUE(press(till, till::code::kSwish));
    ASSERT_EQ(unit->registered.size(), 1u);

    const auto receipts = export_receipts(till);
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(std::to_string(receipts.front().number), unit->registered.front().receipt_number);
    EXPECT_EQ(receipts.front().articles, (std::vector<std::pair<std::string, std::string>>{
                                             {"Livsmedel", "30.00"}, {"Tjänster", "20.00"}}));
    EXPECT_EQ(receipts.front().total, "50.00");
    EXPECT_EQ(receipts.front().payments, (std::vector<std::pair<std::string, std::string>>{{"SWISH", "50.00"}}));
    EXPECT_EQ(receipts.front().vat_by_rate, testing_support::signed_vat_by_rate(unit->registered.front()));
}

// A card charge the unit refused and the terminal would not void: the sale
// stands in the period without the unit's code, and the export holds it once,
// written without the unit, beside the next receipt the unit signed.
TEST(till_skvfs_export, a_card_charge_kept_without_the_unit_is_written_without_its_code_once) {
    Shop s;
    journal_identity(s.till);
    const auto unit = testing_support::install_verifier(s.till, {std::string("Kontrollenheten svarade inte")});
    (void)testing_support::install_card_terminal(s.till, {}, {"Terminalen svarar inte"});
    sell(s.till, "3000", keys::kFood);
    ASSERT_TRUE(press(s.till, till::code::kCard));
    ASSERT_TRUE(press(s.till, till::code::kNo));
    ASSERT_TRUE(s.till.receipt.lines.empty()) << "the sale stands";
    sell(s.till, "1500", keys::kFood);
    ASSERT_TRUE(press(s.till, till::code::kCash));
    ASSERT_EQ(unit->registered.size(), 1u);
    ASSERT_EQ(s.till.receipts_count, 2u);

    const auto receipts = export_receipts(s.till);
    ASSERT_EQ(receipts.size(), 2u);
    EXPECT_EQ(receipts[0].articles, (std::vector<std::pair<std::string, std::string>>{{"Livsmedel", "30.00"}}));
    EXPECT_EQ(receipts[0].payments, (std::vector<std::pair<std::string, std::string>>{{"KORT", "30.00"}}));
    EXPECT_FALSE(receipts[0].control_code);
    EXPECT_EQ(std::to_string(receipts[1].number), unit->registered.front().receipt_number);
    EXPECT_NE(receipts[0].number, receipts[1].number);
    EXPECT_EQ(receipts[1].articles, (std::vector<std::pair<std::string, std::string>>{{"Livsmedel", "15.00"}}));
    EXPECT_TRUE(receipts[1].control_code);
}

// Bröd 24,50 at 12 %: the receipt and the unit have 2,62 (halves to even),
// and so has the export, per article, per rate and in total.
TEST(till_skvfs_export, the_vat_is_the_receipts_own) {
    Shop s;
    journal_identity(s.till);
    const auto unit = testing_support::install_verifier(s.till);
    sell(s.till, "2450", keys::kFood);
    ASSERT_TRUE(press(s.till, till::code::kCash));
    ASSERT_EQ(unit->registered.size(), 1u);
    ASSERT_EQ(testing_support::signed_vat_by_rate(unit->registered.front()),
              (std::vector<std::pair<std::string, std::string>>{{"12.00", "2.62"}}));

    const auto receipts = export_receipts(s.till);
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts.front().vat, "2.62");
    EXPECT_EQ(receipts.front().vat_by_rate, testing_support::signed_vat_by_rate(unit->registered.front()));
}

// Changes the closed period's file at line 8, receipt 1's PAYMENT line:
// `change` gets the file's text and where that line begins.
void change_receipt_1s_payment(const std::filesystem::path& journal_dir,
                               const std::function<void(std::string& lines, std::size_t at)>& change) {
    const auto file = journal_dir / journal::period_file_name(1);
    std::string lines = TempDir::read(file);
    std::size_t at = 0;
    for (int line = 1; line < 8; ++line) at = lines.find('\n', at) + 1;
    ASSERT_NE(lines.find(R"("event_type":"PAYMENT")", at), std::string::npos);
    change(lines, at);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << lines;
}

// A period file gone or unreadable fails the export with a message naming
// it; no export is written and none is reported made.
TEST(till_skvfs_export, a_missing_or_unreadable_period_file_fails_the_export) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& journal_dir)> damage;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"the closed period's file deleted",
         [](const std::filesystem::path& dir) { std::filesystem::remove(dir / journal::period_file_name(1)); },
         "saknas"},
        {"a folder where the closed period's file was",
         [](const std::filesystem::path& dir) {
             std::filesystem::remove(dir / journal::period_file_name(1));
             std::filesystem::create_directory(dir / journal::period_file_name(1));
         },
         "kan inte läsas"},
        {"receipt 1's PAYMENT line in the closed period overwritten",
         [](const std::filesystem::path& dir) {
             change_receipt_1s_payment(dir, [](std::string& lines, std::size_t at) {
                 lines.replace(at, lines.find('\n', at) - at, "#¤%& skräp");
             });
         },
         "rad 8 kan inte läsas"},
        {"receipt 1's PAYMENT line in the closed period deleted",
         [](const std::filesystem::path& dir) {
             change_receipt_1s_payment(dir, [](std::string& lines, std::size_t at) {
                 lines.erase(at, lines.find('\n', at) + 1 - at);
             });
         },
         "saknar händelse 8 före rad 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TillDataDir data;
        copy_fixture_journal(data.dir().path());
        // The identity is also in the open period, so the export does not stop for want of it.
        data.write_journal(
            TempDir::read(data.paths().journal_dir / journal::period_file_name(2)) + "\n" +
                R"({"event_id":15,"event_type":"CONTROL_UNIT_IDENTITY","timestamp":"2026-03-06T12:00:00","success":true,"manufacturing_id":"MID-2"})"
                "\n",
            2);
        c.damage(data.paths().journal_dir);
        auto till = testing_support::make_till(data);
        const auto exported = till.skvfs_export_all();
        ASSERT_FALSE(exported);
        const std::string file = (data.paths().journal_dir / journal::period_file_name(1)).string();
        EXPECT_NE(exported.error().find(file), std::string::npos) << exported.error();
        EXPECT_NE(exported.error().find(c.error), std::string::npos) << exported.error();
        EXPECT_TRUE(exports_in(data.paths().journal_dir).empty());
    }

    // A period that a Z report opened has no file until its first line: the
    // export covers the periods before it. A foreign line that took no event
    // id (line 18 of the closed period) is passed over.
    TillDataDir data;
    copy_fixture_journal(data.dir().path());
    std::filesystem::remove(data.paths().journal_dir / journal::period_file_name(2));
    auto till = testing_support::make_till(data);
    ASSERT_EQ(till.journal.period_number(), 2);
    const auto exported = till.skvfs_export_all();
    ASSERT_TRUE(exported) << exported.error();
}

// Two exports within one second share the time in their name: the second
// is a file of its own, and the first stays as it was written.
TEST(till_skvfs_export, two_exports_in_one_second_are_two_files) {
    TillDataDir data;
    data.write_config("logic_settings.json", R"({"skvfs_export": {"service_code": 4711}})");
    copy_fixture_journal(data.dir().path());
    auto till = testing_support::make_till(data);
    const auto first = till.skvfs_export_all();
    ASSERT_TRUE(first) << first.error();
    const std::string first_bytes = TempDir::read(*first);
    const auto second = till.skvfs_export_all();
    ASSERT_TRUE(second) << second.error();
    const auto third = till.skvfs_export_all();
    ASSERT_TRUE(third) << third.error();

    const auto dir = data.paths().journal_dir;
    EXPECT_EQ(*first, dir / "skvfs_export_20260305140709.xml");
    EXPECT_EQ(*second, dir / "skvfs_export_20260305140709_2.xml");
    EXPECT_EQ(*third, dir / "skvfs_export_20260305140709_3.xml");
    EXPECT_EQ(TempDir::read(*first), first_bytes);
    for (const auto& path : {*second, *third}) {
        EXPECT_EQ(testing_support::without_export_times(TempDir::read(path)), golden()) << path;
    }
    auto names = exports_in(dir);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"skvfs_export_20260305140709.xml",
                                               "skvfs_export_20260305140709_2.xml",
                                               "skvfs_export_20260305140709_3.xml"}));
}

}  // namespace
