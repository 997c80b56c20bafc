#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/src/utf8.hpp"
#include "src/data_paths.hpp"
#include "src/journal.hpp"
#include "src/journal_gap.hpp"
#include "src/till_startup.hpp"
#include "tests/support/command.hpp"
#include "tests/support/control_unit_fake.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/till/make_till.hpp"
#include "tests/till/sale_support.hpp"

namespace {

using testing_support::run_command;
using testing_support::shell_quoted;
using testing_support::press;
using testing_support::TempDir;
using tovarn::data_paths::DataPaths;

constexpr const char* kHint = "HINT";

// A copy of the sample data directory whose control unit cannot be reached.
class SampleData {
  public:
    SampleData() {
        const auto sample = std::filesystem::path(VEXO_SOURCE_DIR) / "examples" / "data" / "config";
        std::filesystem::copy(sample, dir_.path() / "config", std::filesystem::copy_options::recursive);
        write("cleancash.json", R"({"cleancash": {"websocketUrl": "ws://127.0.0.1:)" +
                                    std::to_string(testing_support::unused_loopback_port()) + R"(/ws"}})");
    }

    void write(const std::string& name, const std::string& content) { dir_.write("config/" + name, content); }
    const std::filesystem::path& root() const { return dir_.path(); }
    DataPaths paths() const { return DataPaths::from_data_dir(dir_.path()); }
    std::string config(const std::string& name) const { return (dir_.path() / "config" / name).string(); }
    std::string at(const std::string& name) const { return (dir_.path() / name).string(); }

    void logic(const std::string& product_endpoint, const std::string& values) {
        write("logic_settings.json", R"({"product_lookup": {"endpoint": ")" + product_endpoint +
                                         R"("}, "value_documents": )" + values + "}");
    }

    tovarn::till::Till build() const {
        const DataPaths p = paths();
        return tovarn::till_startup::build_till(p.startup(), kHint);
    }

  private:
    TempDir dir_;
};

// `text` as a regular expression that matches it alone.
std::string literal(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

std::string sql(const std::filesystem::path& db, const std::string& statement) {
    return run_command("sqlite3 " + shell_quoted(db.string()) + " " + shell_quoted(statement)).output;
}

TEST(till_construction, a_fresh_folder_gets_its_counters_and_journal) {
    SampleData data;
    testing::internal::CaptureStdout();
    {
        auto till = data.build();
        EXPECT_EQ(till.journal.period_number(), 1);
        EXPECT_EQ(till.till_config.register_designation, "Kassa 1");
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(sql(data.root() / "counters.db", "select * from till_counters"), "1|1|1|0|0\n");
    EXPECT_NE(out.find("! CleanCash kontrollenhet not reachable at ws://127.0.0.1:"), std::string::npos)
        << out;
    EXPECT_NE(out.find("! Could not read CleanCash tillverkningsnummer: "), std::string::npos) << out;
    EXPECT_NE(out.find("Printer service configured: http://127.0.0.1:8080\n"), std::string::npos) << out;

    const std::string journal = TempDir::read(data.root() / "journal" / "journal_z000001.ndjson");
    EXPECT_NE(journal.find(R"("event_type":"CONTROL_UNIT_IDENTITY")"), std::string::npos) << journal;
    EXPECT_NE(journal.find(R"("success":false)"), std::string::npos) << journal;
}

// Without a printer service the start says what the receipt key does then.
TEST(till_construction, the_start_says_how_receipts_leave_without_a_printer_service) {
    SampleData data;
    std::filesystem::remove(data.config("printer_service.json"));
    testing::internal::CaptureStdout();
    { auto till = data.build(); }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("No printer service configured (" + data.config("printer_service.json") +
                       " not found/invalid) - the RECEIPT key hands receipts out electronically (text on stdout "
                       "only).\n"),
              std::string::npos)
        << out;
}

// The physical keys must lie apart from the till's other scancode blocks;
// the table is a constant, checked at every start before the keymap is read.
TEST(till_construction, a_physical_key_in_another_scancode_block_stops_the_start) {
    struct Case {
        std::vector<std::uint32_t> table;
        std::optional<std::uint32_t> colliding;
    };
    const std::vector<Case> cases = {
        {{tovarn::physical_keymap::kPhysicalKeyScancodes.begin(), tovarn::physical_keymap::kPhysicalKeyScancodes.end()},
         std::nullopt},
        {{199, 210, 212, 214, 499, 503, 509, 517, 600}, std::nullopt},
        {{600, 200}, 200},
        {{209}, 209},
        {{213}, 213},
        {{601, 500}, 500},
        {{502}, 502},
        {{510}, 510},
        {{516, 600}, 516},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tovarn::till_startup::colliding_physical_key(c.table), c.colliding) << c.table.front();
    }

    GTEST_FLAG_SET(death_test_style, "fast");
    SampleData data;
    data.write("web_keymap.json", "[");  // never read: the table is checked first
    const std::vector<std::uint32_t> edited = {600, 601, 213, 603};
    EXPECT_EXIT((void)tovarn::till_startup::build_till(data.paths().startup(), kHint, edited),
                ::testing::ExitedWithCode(1),
                ::testing::ContainsRegex(literal(
                    "Internal error: physical_key scancode 213 collides with an existing scancode block - this "
                    "is a keyboard bug, not a config error.\n")));
}

void put(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

TEST(till_construction, a_restart_keeps_the_counters) {
    SampleData data;
    testing::internal::CaptureStdout();
    { auto till = data.build(); }
    sql(data.root() / "counters.db",
        "update till_counters set next_receipt_number = 17, next_z_report_number = 3");
    // The journal holds receipt 16 and the Z report 2 that closed its period.
    put(data.root() / "journal" / "journal_z000002.ndjson",
        R"({"event_id":1,"event_type":"PAYMENT","timestamp":"2026-03-04T17:00:00","method":"CASH",)"
        R"("amount_minor":100,"tendered_minor":null,"receipt_number":16})" "\n"
        R"({"event_id":2,"event_type":"Z_REPORT","timestamp":"2026-03-04T18:00:00",)"
        R"("z_report_sequence_number":2})" "\n");
    { auto till = data.build(); }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(sql(data.root() / "counters.db", "select * from till_counters"), "1|17|3|0|0\n");
}

// One line of a period file, and the three lines of a receipt sold and registered.
std::string journal_line(int id, const std::string& type, const std::string& data) {
    return R"({"event_id":)" + std::to_string(id) + R"(,"event_type":")" + type +
           R"(","timestamp":"2026-03-05T10:00:00",)" + data + "}\n";
}
// Where line `number` (from 1) of `text` begins.
std::size_t nth_line_start(const std::string& text, int number) {
    std::size_t at = 0;
    for (int line = 1; line < number; ++line) at = text.find('\n', at) + 1;
    return at;
}
// `unit_count`: the receipts the unit had signed before this one, as the
// till journals it with the verification.
std::string sold(int id, int receipt, std::optional<int> unit_count = std::nullopt) {
    return journal_line(id, "LINE_ADDED", R"("product_group_number":1,"amount_minor":1000,"vat_rate":0.25)") +
           journal_line(id + 1, "PAYMENT",
                        R"("method":"CASH","amount_minor":1000,"tendered_minor":null,"receipt_number":)" +
                            std::to_string(receipt)) +
           journal_line(id + 2, "CONTROL_UNIT_VERIFICATION",
                        R"("receipt_number":)" + std::to_string(receipt) +
                            R"(,"success":true,"control_unit_id":"CC1","control_code":"K")" +
                            (unit_count ? R"(,"unit_count":)" + std::to_string(*unit_count) : std::string()));
}
// The unit's identity as a start journals it, with its count of signed receipts.
std::string unit_identity(int id, int unit_count) {
    return journal_line(id, "CONTROL_UNIT_IDENTITY",
                        R"("success":true,"manufacturing_id":"SIMULATOR-0001","protocol_version":"1.0",)"
                        R"("firmware_version":"SIMULATOR","unit_count":)" +
                            std::to_string(unit_count));
}

// Which of the receipt numbers counters.db has handed out the journal lacks,
// and the message that keeps the till from starting on it.
TEST(till_construction, the_journal_behind_counters_db) {
    using tovarn::journal_gap::behind_counters;
    const std::filesystem::path file = "/data/journal/journal_z000003.ndjson";
    struct Case {
        const char* name;
        std::int64_t next_receipt;
        std::int64_t journaled;
        bool exists;
        bool open;
        std::optional<std::string> message;
        std::optional<std::int64_t> unit_count = std::nullopt;  // the receipts the unit says it signed
        std::optional<std::int64_t> accounted = std::nullopt;   // the most the journal accounts for
    };
    const std::string refused = " Kassan startas inte, så att ingen försäljning och ingen X- eller Z-rapport görs utan "
                                "dem: lägg tillbaka journalfilen från säkerhetskopian och starta kassan igen.";
    const std::vector<Case> cases = {
        {"a new till", 1, 0, false, false, std::nullopt},
        {"every number journaled", 6, 5, true, false, std::nullopt},
        {"a new period after a Z report", 6, 5, false, false, std::nullopt},
        {"the journal ahead (caught up)", 6, 9, true, false, std::nullopt},
        {"stopped between the number and the payment", 7, 5, true, true, std::nullopt},
        {"the file deleted",
         6, 0, false, false,
         "Journalen ligger efter counters.db: kvittonummer 1 till 5 är utlämnade men står inte i journalen. "
         "Journalfilen /data/journal/journal_z000003.ndjson för den öppna perioden saknas." + refused},
        {"one number short without a receipt open", 7, 5, true, false,
         "Journalen ligger efter counters.db: kvittonummer 6 är utlämnade men står inte i journalen. "
         "Journalfilen /data/journal/journal_z000003.ndjson saknar de kvittona." + refused},
        {"two numbers short with a receipt open", 8, 5, true, true,
         "Journalen ligger efter counters.db: kvittonummer 6 till 7 är utlämnade men står inte i journalen. "
         "Journalfilen /data/journal/journal_z000003.ndjson saknar de kvittona." + refused},
        {"one number short and no file", 7, 5, false, true,
         "Journalen ligger efter counters.db: kvittonummer 6 är utlämnade men står inte i journalen. "
         "Journalfilen /data/journal/journal_z000003.ndjson för den öppna perioden saknas." + refused},
        {"stopped before the payment, a unit's long history and no count journaled", 7, 5, true, true,
         std::nullopt, 1000},
        {"stopped before the payment, the unit's count what the journal accounts for", 7, 5, true, true,
         std::nullopt, 1000, 1000},
        {"stopped before the payment, the unit signed more than the journal shows", 7, 5, true, true,
         "Journalen ligger efter counters.db: kvittonummer 6 är utlämnade men står inte i journalen. "
         "Kontrollenheten har signerat 6 kvitton men journalen visar högst 5, så kvittonummer 6 kan vara betalt "
         "och registrerat; det öppna kvittots rader säljs inte igen. Journalfilen "
         "/data/journal/journal_z000003.ndjson saknar de kvittona." +
             refused,
         6, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(behind_counters({c.next_receipt, c.journaled, file, c.exists, c.open, c.unit_count, c.accounted}),
                  c.message)
            << c.name;
    }
}

// What the journal accounts for of the unit's count: the count journaled
// last, and each registration after it that may have been signed.
TEST(till_construction, the_units_count_the_journal_accounts_for) {
    const auto accounted_for = [](const tovarn::journal::PeriodFile& file) {
        tovarn::journal_fields::LineReader reader;
        tovarn::journal_gap::UnitCountAccounted accounted;
        for (const tovarn::journal::PeriodLine& line : file.lines) {
            const auto* e = reader.read(base::utf8::trim_end(file.line(line)));
            const auto name = e ? tovarn::journal_fields::text_view(*e, "event_type") : std::nullopt;
            const auto type = name ? tovarn::journal::event_type_from_name(*name) : std::nullopt;
            if (type) accounted.event(*type, *e);
        }
        return accounted.most();
    };
    const auto failed = [](int id, const std::string& error) {
        return journal_line(id, "CONTROL_UNIT_VERIFICATION", R"("receipt_number":3,"success":false,"error":")" +
                                                                 error + R"(")");
    };
    struct Case {
        const char* name;
        std::string file;
        std::optional<std::int64_t> accounted;
    };
    const std::vector<Case> cases = {
        {"no count journaled", sold(1, 1) + sold(4, 2), std::nullopt},
        {"the count at the start, two receipts after it", unit_identity(1, 1000) + sold(2, 1) + sold(5, 2), 1002},
        {"the count before each registration", unit_identity(1, 0) + sold(2, 1, 7), 8},
        {"a later start's count", unit_identity(1, 3) + sold(2, 1) + unit_identity(5, 10), 10},
        {"a failed try that may have reached the unit",
         unit_identity(1, 3) + failed(2, "timed out waiting for a response to SQ"), 4},
        {"a failed try that reached no unit",
         unit_identity(1, 3) + failed(2, "connect ws://127.0.0.1:9/ws: Connection refused"), 3},
        {"a card charge that could not be voided is no try",
         unit_identity(1, 3) + failed(2, "card charge could not be voided after control unit rejection: x"), 3},
        {"a receipt copy", unit_identity(1, 3) + journal_line(2, "RECEIPT_COPY", R"("success":true)"), 4},
    };
    for (const Case& c : cases) {
        TempDir dir;
        put(dir.path() / "journal_z000001.ndjson", c.file);
        const auto file = tovarn::journal::read_period_lines(dir.path(), 1);
        ASSERT_TRUE(file) << c.name;
        EXPECT_EQ(accounted_for(*file), c.accounted) << c.name;
    }
}

// The open period's file deleted, or put back from an older copy, while the
// till was stopped: the start is refused with what is missing, and nothing
// is written; a file that holds every number starts as before.
TEST(till_construction, a_journal_behind_counters_db_stops_the_start) {
    GTEST_FLAG_SET(death_test_style, "fast");
    struct Case {
        const char* name;
        std::optional<std::string> period_file;  // journal_z000001.ndjson; none: deleted
        bool starts;
        std::string says;
        std::optional<std::size_t> unit_signed = std::nullopt;  // none: the unit cannot be reached
        std::int64_t next_receipt = 6;
    };
    const std::string four = sold(1, 1) + sold(4, 2) + sold(7, 3) + sold(10, 4);
    // The file cut where receipt 5's PAYMENT line began.
    const std::string five = four + sold(13, 5);
    const std::string cut_before_payment = five.substr(0, nth_line_start(five, 14));
    // Started with the unit's count journaled, four receipts registered with
    // it, receipt 5's PAYMENT line torn by a stop while it was written.
    const auto counted_from = [](int count) {
        const std::string text = unit_identity(1, count) + sold(2, 1, count) + sold(5, 2, count + 1) +
                                 sold(8, 3, count + 2) + sold(11, 4, count + 3) + sold(14, 5);
        return text.substr(0, nth_line_start(text, 15) + 30);
    };
    // Receipt 5 cut short by a stop and journaled as unused at the next start
    // (whose count shows the unit never signed it); receipt 6's PAYMENT line
    // waited in memory, reached the unit, and a stop lost it.
    const std::string signed_after_an_unused_number =
        unit_identity(1, 0) + sold(2, 1, 0) + sold(5, 2, 1) + sold(8, 3, 2) + sold(11, 4, 3) +
        journal_line(14, "LINE_ADDED", R"("product_group_number":1,"amount_minor":1000,"vat_rate":0.25)") +
        journal_line(15, "PAYMENT", R"("method":"CASH","amount_minor":1000,"tendered_minor":null,"receipt_number":5)") +
        unit_identity(16, 4) +
        journal_line(17, "RECEIPT_NUMBER_UNUSED",
                     R"("receipt_number":5,"reason":"payment cut short by a stop before the control unit answered")") +
        journal_line(18, "LINE_ADDED", R"("product_group_number":1,"amount_minor":700,"vat_rate":0.25)");
    const std::vector<Case> cases = {
        {"deleted", std::nullopt, false,
         "kvittonummer 1 till 5 är utlämnade men står inte i journalen. Journalfilen {file} för den öppna "
         "perioden saknas."},
        {"an older copy", sold(1, 1) + sold(4, 2), false,
         "kvittonummer 3 till 5 är utlämnade men står inte i journalen. Journalfilen {file} saknar de kvittona."},
        {"the last number taken, its payment never journaled",
         four + journal_line(13, "LINE_ADDED", R"("product_group_number":1,"amount_minor":700)"), true, ""},
        {"whole", five, true, ""},
        {"cut before the last payment, the unit's chain shorter", cut_before_payment, true, "", 4},
        // A unit's lifetime count says nothing of this till's receipt numbers.
        {"cut before the last payment, a unit at 1,000 and no count journaled", cut_before_payment, true, "", 1000},
        {"the payment torn, a unit at 1,000 that signed only what the journal shows", counted_from(996), true, "",
         1000},
        {"the payment torn, the unit signed one more than the journal shows", counted_from(0), false,
         "kvittonummer 5 är utlämnade men står inte i journalen. Kontrollenheten har signerat 5 kvitton men "
         "journalen visar högst 4, så kvittonummer 5 kan vara betalt och registrerat; det öppna kvittots rader "
         "säljs inte igen. Journalfilen {file} saknar de kvittona.",
         5},
        {"after an unused number, the receipt the unit signed is not sold again", signed_after_an_unused_number,
         false,
         "kvittonummer 6 är utlämnade men står inte i journalen. Kontrollenheten har signerat 5 kvitton men "
         "journalen visar högst 4, så kvittonummer 6 kan vara betalt och registrerat; det öppna kvittots rader "
         "säljs inte igen. Journalfilen {file} saknar de kvittona.",
         5, 7},
    };
    for (const Case& c : cases) {
        SampleData data;
        std::optional<testing_support::ControlUnitFake> unit;
        if (c.unit_signed) {
            testing_support::ControlUnitScript script;
            script.signed_before = *c.unit_signed;
            unit.emplace(script);
            data.write("cleancash.json", R"({"cleancash": {"websocketUrl": ")" + unit->url() + R"("}})");
        }
        testing::internal::CaptureStdout();
        { auto till = data.build(); }
        testing::internal::GetCapturedStdout();
        sql(data.root() / "counters.db",
            "update till_counters set next_receipt_number = " + std::to_string(c.next_receipt));
        const auto file = data.root() / "journal" / "journal_z000001.ndjson";
        std::filesystem::remove(file);
        if (c.period_file) put(file, *c.period_file);
        if (c.starts) {
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            bool receipt_open = false;
            {
                auto till = data.build();
                receipt_open = !till.receipt.lines.empty() && !till.receipt.closed;
            }
            testing::internal::GetCapturedStdout();
            // Only the client's log of its talk with the unit.
            std::string said = testing::internal::GetCapturedStderr();
            for (auto at = said.find("[CleanCash] "); at != std::string::npos; at = said.find("[CleanCash] "))
                said.erase(at, said.find('\n', at) + 1 - at);
            EXPECT_EQ(said, "") << c.name;
            EXPECT_EQ(receipt_open, c.name != std::string("whole")) << c.name;
            continue;
        }
        std::string says = c.says;
        says.replace(says.find("{file}"), 6, file.string());
        EXPECT_EXIT((void)data.build(), ::testing::ExitedWithCode(1),
                    ::testing::ContainsRegex(literal("Journalen ligger efter counters.db: " + says)))
            << c.name;
        EXPECT_EQ(std::filesystem::exists(file), c.period_file.has_value()) << c.name;
        if (c.period_file) {
            EXPECT_EQ(TempDir::read(file), *c.period_file) << c.name;
        }
        EXPECT_EQ(sql(data.root() / "counters.db", "select next_receipt_number from till_counters"),
                  std::to_string(c.next_receipt) + "\n")
            << c.name;
    }
}

// A line that held an event overwritten, or a closed period's file removed,
// while the till was stopped: the start is refused naming each, and nothing
// is written. What a stop leaves (a line cut while it was written) and the
// periods a Z report skipped start as before.
TEST(till_construction, a_journal_that_cannot_be_read_whole_stops_the_start) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const auto z_report = [](int id, int z) {
        return journal_line(id, "Z_REPORT", R"("z_report_sequence_number":)" + std::to_string(z));
    };
    const auto overwrite_line = [](std::string text, int number, const std::string& with) {
        const std::size_t at = nth_line_start(text, number);
        return text.replace(at, text.find('\n', at) - at, with);
    };
    struct Case {
        const char* name;
        std::map<int, std::string> files;  // by period; the highest is open
        int next_receipt;
        int next_z;
        std::vector<std::string> says;  // none: the till starts
    };
    const auto delete_lines = [](std::string text, int number, int count) {
        const std::size_t at = nth_line_start(text, number);
        return text.erase(at, nth_line_start(text, number + count) - at);
    };
    const std::string four = sold(1, 1) + sold(4, 2) + sold(7, 3) + sold(10, 4);
    const std::string refused = "Kassan startas inte, så att ingen försäljning och ingen X- eller Z-rapport görs "
                                "på en journal som saknar det som stod där: lägg tillbaka journalfilerna från "
                                "säkerhetskopian och starta kassan igen.";
    const std::vector<Case> cases = {
        {"receipt 3's PAYMENT line in the open period overwritten",
         {{1, overwrite_line(four, 8, "\x7f#¤%& skräp som inte är json")}},
         5,
         1,
         {"Journalen kan inte läsas hel:", "  Journalfilen {1} rad 8 kan inte läsas.", refused}},
        {"two lines overwritten",
         {{1, overwrite_line(overwrite_line(four, 2, "x"), 11, "y")}},
         5,
         1,
         {"  Journalfilen {1} rad 2 kan inte läsas.", "  Journalfilen {1} rad 11 kan inte läsas."}},
        {"the closed period 2's file removed",
         {{1, sold(1, 1) + z_report(4, 1)}, {3, sold(1, 3)}},
         4,
         3,
         {"Journalen kan inte läsas hel:", "  Journalfilen {2} saknas.", refused}},
        {"a line cut by a stop and written again",
         {{1, four.substr(0, nth_line_start(four, 8) + 30) + "\n" + four.substr(nth_line_start(four, 8))}},
         5,
         1,
         {}},
        {"a period a Z report skipped", {{1, sold(1, 1) + z_report(4, 2)}, {3, sold(1, 2)}}, 3, 3, {}},
        {"receipt 2's PAYMENT line deleted",
         {{1, delete_lines(four, 5, 1)}},
         5,
         1,
         {"Journalen kan inte läsas hel:", "  Journalfilen {1} saknar händelse 5 före rad 5.", refused}},
        {"the first line deleted",
         {{1, delete_lines(four, 1, 1)}},
         5,
         1,
         {"Journalen kan inte läsas hel:", "  Journalfilen {1} saknar händelse 1 före rad 1.", refused}},
        {"receipt 3's line and payment deleted",
         {{1, delete_lines(four, 7, 2)}},
         5,
         1,
         {"  Journalfilen {1} saknar händelserna 7 till 8 före rad 7.", refused}},
    };
    for (const Case& c : cases) {
        SampleData data;
        testing::internal::CaptureStdout();
        { auto till = data.build(); }
        testing::internal::GetCapturedStdout();
        const auto dir = data.root() / "journal";
        const auto file_of = [&dir](int period) {
            return (dir / tovarn::journal::period_file_name(period)).string();
        };
        std::filesystem::remove_all(dir);
        for (const auto& [period, text] : c.files) put(file_of(period), text);
        sql(data.root() / "counters.db", "update till_counters set next_receipt_number = " +
                                             std::to_string(c.next_receipt) +
                                             ", next_z_report_number = " + std::to_string(c.next_z));
        if (c.says.empty()) {
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            { auto till = data.build(); }
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
            continue;
        }
        std::string says;
        for (std::string line : c.says) {
            // "{n}" stands for the path of period n's file.
            for (int period = 1; period <= 3; ++period) {
                const std::string mark = "{" + std::to_string(period) + "}";
                const auto at = line.find(mark);
                if (at != std::string::npos) line.replace(at, mark.size(), file_of(period));
            }
            says += line + "\n";
        }
        EXPECT_EXIT((void)data.build(), ::testing::ExitedWithCode(1), ::testing::ContainsRegex(literal(says)))
            << c.name;
        for (const auto& [period, text] : c.files) EXPECT_EQ(TempDir::read(file_of(period)), text) << c.name;
        EXPECT_EQ(sql(data.root() / "counters.db", "select next_receipt_number from till_counters"),
                  std::to_string(c.next_receipt) + "\n")
            << c.name;
    }
}

// What a stop leaves at the end of the open period's file, whatever its
// bytes: the till starts, the journal begins its next line on a line of its
// own, and every start after it, with a sale before each, is a clean one.
// Each start is a process of its own that sells a line and ends without
// closing anything, as a stop would.
TEST(till_construction, a_tail_a_stop_cut_keeps_no_start_from_running) {
    GTEST_FLAG_SET(death_test_style, "fast");
    struct Case {
        const char* name;
        std::string tail;
    };
    const std::vector<Case> cases = {
        {"300 NUL bytes, as a power cut leaves", std::string(300, '\0')},
        {"garbage with a line feed among its bytes", "#¤%\n&\x01 skräp"},
        {"the end of a line without its beginning", R"(,"receipt_number":2,"success":tr)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleData data;
        testing::internal::CaptureStdout();
        { auto till = data.build(); }
        testing::internal::GetCapturedStdout();
        const auto file = data.root() / "journal" / tovarn::journal::period_file_name(1);
        // A receipt open with one line when the power went.
        const std::string before =
            journal_line(1, "LINE_ADDED", R"("product_group_number":1,"amount_minor":1000,"vat_rate":0.25)") +
            c.tail;
        put(file, before);
        for (std::size_t start = 1; start <= 3; ++start) {
            EXPECT_EXIT(
                {
                    auto till = data.build();
                    if (till.receipt.lines.size() != start) std::_Exit(2);
                    (void)press(till, tovarn::till::code::kDigit0 + 2);
                    (void)press(till, tovarn::till::code::kDigit0 + 5);
                    (void)press(till, 5000);
                    std::_Exit(till.receipt.lines.size() == start + 1 ? 0 : 3);
                },
                ::testing::ExitedWithCode(0), "")
                << "start " << start;
        }
        // The tail stays as the stop left it; the lines after it are whole,
        // numbered on from the last whole line before it.
        const std::string after = TempDir::read(file);
        ASSERT_EQ(after.substr(0, before.size()), before);
        std::vector<std::string> written;
        for (std::size_t at = before.size() + 1; at < after.size(); at = after.find('\n', at) + 1) {
            ASSERT_EQ(after[at - 1], '\n');
            const auto line = nlohmann::json::parse(after.substr(at, after.find('\n', at) - at));
            written.push_back(fmt::format("{} {}", line["event_id"].get<int>(), line["event_type"].get<std::string>()));
        }
        EXPECT_EQ(written, (std::vector<std::string>{"2 CONTROL_UNIT_IDENTITY", "3 LINE_ADDED",
                                                      "4 CONTROL_UNIT_IDENTITY", "5 LINE_ADDED",
                                                      "6 CONTROL_UNIT_IDENTITY", "7 LINE_ADDED"}));
    }
}

TEST(till_construction, the_settings_that_pass) {
    const std::vector<std::function<void(SampleData&)>> accepted = {
        [](SampleData& d) { d.logic("https://kassa.example:8092", R"({"endpoint": "sqlite"})"); },
        [](SampleData& d) {
            d.logic("sqlite", R"({"endpoint": "http://192.168.1.10:8092", "key": "  nyckel  "})");
        },
        [](SampleData& d) {
            d.write("key_bindings.json", R"({"bindings": [
              {"scancode": 205, "function": "subtotal", "modifiers": ["shift"]},
              {"scancode": 213, "function": "subtotal", "caps_lock": true}]})");
        },
    };
    for (const auto& setup : accepted) {
        SampleData data;
        setup(data);
        testing::internal::CaptureStdout();
        { auto till = data.build(); }
        testing::internal::GetCapturedStdout();
    }
}

TEST(till_construction, load_key_bindings_refuses_an_unmodified_digit_or_decimal_key) {
    TempDir dir;
    const auto path = dir.write("key_bindings.json", R"({"bindings": [
      {"scancode": 210, "function": "subtotal"},
      {"scancode": 213, "function": "subtotal"},
      {"scancode": 205, "function": "subtotal"}]})");
    const auto refused = tovarn::till_startup::load_key_bindings(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Invalid key bindings config at " + path.string() +
                  ": an unmodified binding for scancode 213 would shadow that key's own existing "
                  "built-in function - bind it with at least one modifier/caps_lock, or remove "
                  "the binding.");
}

// One fatal start: what is broken, and the message that ends the process.
struct Fatal {
    const char* name;
    std::function<void(SampleData&)> break_it;
    std::function<std::string(const SampleData&)> message;  // the whole of standard error, as a regex
};

TEST(till_construction, each_fatal_fault_ends_the_process_with_its_message) {
    // Forked, not re-run: the child must see the data directory the parent made.
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::string any = ".*";
    const std::vector<Fatal> cases = {
        {"counter store",
         [](SampleData& d) { std::filesystem::create_directories(d.root() / "counters.db"); },
         [&](const SampleData& d) {
             return literal("Failed to open counter store " + d.at("counters.db") + ": ") + any +
                    literal("\nHINT\n");
         }},
        {"next Z number",
         [](SampleData& d) {
             sql(d.root() / "counters.db",
                 "create table till_counters (id integer primary key, next_receipt_number integer, "
                 "next_z_report_number integer, grand_total_sales_minor integer, grand_total_returns_minor "
                 "integer); insert into till_counters values (1, 1, 'x', 0, 0);");
         },
         [&](const SampleData& d) {
             return literal("Failed to read next_z_report_number from " + d.at("counters.db") + ": ") + any +
                    literal("\nHINT\n");
         }},
        {"journal",
         [](SampleData& d) { std::ofstream(d.root() / "journal") << "x"; },
         [&](const SampleData& d) {
             return literal("Failed to open journal directory " + d.at("journal") + ": ") + any +
                    literal("\nHINT\n");
         }},
        {"company info", [](SampleData& d) { std::filesystem::remove(d.config("company_info.json")); },
         [&](const SampleData& d) {
             return literal("Failed to load company info from " + d.config("company_info.json") + ": ") +
                    any + literal("\nHINT\n");
         }},
        {"blank posId",
         [](SampleData& d) {
             d.write(
                 "company_info.json",
                 R"({"organization": {"legalName": "AB", "taxID": "1"}, "legalAddress": {}, "posId": "  "})");
         },
         [&](const SampleData& d) {
             return literal("Invalid till config from " + d.config("company_info.json") +
                            ": register_designation must not be empty\n");
         }},
        {"control unit", [](SampleData& d) { std::filesystem::remove(d.config("control_unit.json")); },
         [&](const SampleData& d) {
             return literal("Failed to load control unit config from " + d.config("control_unit.json") +
                            ": ") +
                    any + literal("\nHINT\n");
         }},
        {"logic settings",
         [](SampleData& d) {
             d.write("logic_settings.json", R"({"amount_entry": {"decimal_places": 300}})");
         },
         [&](const SampleData& d) {
             return literal("Invalid logic settings config at " + d.config("logic_settings.json") + ": ") +
                    any;
         }},
        {"CleanCash settings", [](SampleData& d) { std::filesystem::remove(d.config("cleancash.json")); },
         [&](const SampleData& d) {
             return literal("Failed to load CleanCash config from " + d.config("cleancash.json") + ": ") +
                    any + literal("\nHINT\n");
         }},
        {"key bindings",
         [](SampleData& d) {
             d.write("key_bindings.json", R"({"bindings": [{"scancode": 205, "function": "subtotal"}]})");
         },
         [&](const SampleData& d) {
             return literal("Invalid key bindings config at " + d.config("key_bindings.json") +
                            ": an unmodified binding for scancode 205 would shadow that key's own existing "
                            "built-in function - bind it with at least one modifier/caps_lock, or remove the "
                            "binding.\n");
         }},
        {"VAT rates", [](SampleData& d) { d.write("vat_rates.json", R"({"rates": []})"); },
         [&](const SampleData& d) {
             return literal("Invalid VAT rates config at " + d.config("vat_rates.json") + ": ") + any;
         }},
        {"product groups", [](SampleData& d) { d.write("extended_product_groups.json", "{"); },
         [&](const SampleData& d) {
             return literal("Invalid product groups config at " + d.config("extended_product_groups.json") +
                            ": ") +
                    any;
         }},
        {"web keymap", [](SampleData& d) { d.write("web_keymap.json", "["); },
         [&](const SampleData& d) {
             return literal("Invalid web keymap config at " + d.config("web_keymap.json") + ": ") + any;
         }},
        {"product register",
         [](SampleData& d) { std::filesystem::create_directories(d.root() / "products.db"); },
         [&](const SampleData& d) {
             return literal("Failed to open product registry " + d.at("products.db") + ": ") + any +
                    literal("\nHINT\n");
         }},
        {"product endpoint in capitals",
         [](SampleData& d) { d.logic("SQLite", R"({"endpoint": "sqlite"})"); },
         [&](const SampleData& d) {
             return literal(
                 "Invalid logic settings config at " + d.config("logic_settings.json") +
                 ": \"product_lookup.endpoint\" = \"SQLite\" - use \"sqlite\" or the address of the "
                 "till holding the registry, e.g. \"http://192.168.1.10:8092\".\n");
         }},
        {"product endpoint with a blank",
         [](SampleData& d) { d.logic("sqlite ", R"({"endpoint": "sqlite"})"); },
         [&](const SampleData& d) {
             return literal("Invalid logic settings config at " + d.config("logic_settings.json") +
                            ": \"product_lookup.endpoint\" = \"sqlite \" - use");
         }},
        {"receipt logo", [](SampleData& d) { d.write("receipt_logo.json", R"({"align": "diagonal"})"); },
         [&](const SampleData& d) {
             return literal("Failed to load receipt logo config from " + d.config("receipt_logo.json") +
                            ": ") +
                    any + literal("\nHINT\n");
         }},
        {"value register without key",
         [](SampleData& d) { d.logic("sqlite", R"({"endpoint": "http://192.168.1.10:8092", "key": "  "})"); },
         [&](const SampleData& d) {
             return literal(
                 "Invalid logic settings config at " + d.config("logic_settings.json") +
                 ": \"value_documents.endpoint\" is the main till (http://192.168.1.10:8092), but "
                 "\"value_documents.key\" is missing - copy it from config/kassanyckel.txt on the main "
                 "till.\n");
         }},
        {"value endpoint", [](SampleData& d) { d.logic("sqlite", R"({"endpoint": "SQLITE"})"); },
         [&](const SampleData& d) {
             return literal(
                 "Invalid logic settings config at " + d.config("logic_settings.json") +
                 ": \"value_documents.endpoint\" = \"SQLITE\" - use \"sqlite\" or the address of the "
                 "main till, e.g. \"http://192.168.1.10:8092\".\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SampleData data;
        c.break_it(data);
        EXPECT_EXIT((void)data.build(), ::testing::ExitedWithCode(1),
                    ::testing::ContainsRegex(c.message(data)));
    }
}

// What the start refuses in the settings alone it refuses before it creates
// anything: the message is the one the construction would end with, and the
// data directory is left as it was.
TEST(till_construction, settings_faults_are_found_without_touching_the_folder) {
    const std::vector<std::pair<const char*, std::function<void(SampleData&)>>> faults = {
        {"Failed to load company info from ", [](SampleData& d) { std::filesystem::remove(d.config("company_info.json")); }},
        {"Invalid logic settings config at ",
         [](SampleData& d) { d.write("logic_settings.json", R"({"amount_entry": {"decimal_places": 300}})"); }},
        {"Invalid key bindings config at ",
         [](SampleData& d) { d.write("key_bindings.json", R"({"bindings": [{"scancode": 205, "function": "subtotal"}]})"); }},
        {"Invalid web keymap config at ", [](SampleData& d) { d.write("web_keymap.json", "["); }},
        {"Invalid logic settings config at ", [](SampleData& d) { d.logic("SQLite", R"({"endpoint": "sqlite"})"); }},
        {"Failed to load receipt logo config from ",
         [](SampleData& d) { d.write("receipt_logo.json", R"({"align": "diagonal"})"); }},
        {"Failed to load chart of accounts from ", [](SampleData& d) { d.write("chart_of_accounts.json", "{"); }},
        {"Invalid logic settings config at ",
         [](SampleData& d) { d.logic("sqlite", R"({"endpoint": "http://192.168.1.10:8092"})"); }},
    };
    for (const auto& [start, break_it] : faults) {
        SCOPED_TRACE(start);
        SampleData data;
        break_it(data);
        const auto before = TempDir::tree(data.root());
        const DataPaths paths = data.paths();
        const auto fault = tovarn::till_startup::settings_fault(paths.startup(), kHint);
        ASSERT_TRUE(fault);
        EXPECT_EQ(fault->rfind(start, 0), 0u) << *fault;
        EXPECT_EQ(TempDir::tree(data.root()), before);
    }
    SampleData sound;
    EXPECT_EQ(tovarn::till_startup::settings_fault(sound.paths().startup(), kHint), std::nullopt);
}

// The till's value-document store as the settings choose it.
TEST(value_document_startup, sqlite_creates_a_private_values_db_with_one_key) {
    SampleData data;
    data.logic("sqlite", R"({"endpoint": "sqlite"})");
    testing::internal::CaptureStdout();
    {
        auto till = data.build();
        EXPECT_TRUE(till.value_documents->is_enabled());
        EXPECT_EQ(till.value_documents->signing_key().value().size(), 32u);
    }
    testing::internal::GetCapturedStdout();
    const auto db = data.root() / "values.db";
    EXPECT_EQ(std::filesystem::status(db).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(sql(db, "select name from sqlite_master where type = 'table' order by name"),
              "value_document_claims\nvalue_document_conflicts\nvalue_document_key\nvalue_document_series\n"
              "value_document_tills\nvalue_documents\n");
    EXPECT_EQ(sql(db, "select count(*), length(key) from value_document_key"), "1|32\n");
}

// The till refused its designation says so whole: on standard error and on
// the operator display, in rows that fit the narrowest receipt (32 characters).
void expect_designation_refused(const tovarn::till::Till& till, const std::string& taken) {
    EXPECT_EQ(till.designation_warning, taken);
    const auto rows = testing_support::warning_rows(till.display_snapshot());
    EXPECT_EQ(fmt::format("{}", fmt::join(rows, " ")), taken);
    for (const auto& row : rows) EXPECT_LE(base::utf8::length(row), 32u) << row;
    testing::internal::GetCapturedStdout();
    EXPECT_NE(testing::internal::GetCapturedStderr().find(taken + "\n"), std::string::npos);
}

// A till whose designation another till already uses in the register says
// so at start-up, naming the designation and where to change it, and keeps
// it on the operator's display. Its identity stays with its data directory.
TEST(value_document_startup, a_designation_another_till_uses_is_said_at_start_up_and_shown) {
    SampleData data;
    data.logic("sqlite", R"({"endpoint": "sqlite"})");
    const auto db = data.root() / "values.db";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string id;
    {
        auto till = data.build();
        id = till.till_id;
        EXPECT_EQ(id.size(), 32u);
        EXPECT_FALSE(till.designation_warning);
    }
    EXPECT_EQ(sql(db, "select till_id from value_document_tills"), id + "\n");
    sql(db, "update value_document_tills set till_id = 'another till'");
    {
        auto till = data.build();
        EXPECT_EQ(till.till_id, id);
        const std::string taken = "Kassabeteckningen \"" + till.till_config.register_designation +
                                  "\" används redan av en annan kassa i tillgodoregistret - ge varje kassa en egen "
                                  "beteckning (\"posId\" i config/company_info.json)";
        expect_designation_refused(till, taken);
    }
}

// A copy of a till's data folder, its identity file included, is another
// till: the designation stays with the till whose folder was copied, and the
// copy is told so at its start, on standard error and whole on the operator
// display from the first state it shows, in rows that fit the narrowest
// receipt (32 characters).
TEST(value_document_startup, a_copied_data_folder_is_refused_the_designation_at_start_up) {
    SampleData original;
    original.logic("sqlite", R"({"endpoint": "sqlite"})");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string id;
    {
        auto till = original.build();
        id = till.till_id;
    }
    TempDir copy;
    std::filesystem::copy(original.root(), copy.path(), std::filesystem::copy_options::recursive);
    ASSERT_TRUE(std::filesystem::exists(copy.path() / "till_identity.json"));
    {
        auto till = tovarn::till_startup::build_till(DataPaths::from_data_dir(copy.path()).startup(), kHint);
        EXPECT_NE(till.till_id, id);
        const std::string taken =
            "Kassabeteckningen \"Kassa 1\" används redan av en annan kassa i tillgodoregistret - ge varje kassa en "
            "egen beteckning (\"posId\" i config/company_info.json)";
        expect_designation_refused(till, taken);
    }
    EXPECT_EQ(sql(copy.path() / "values.db", "select till_id from value_document_tills"), id + "\n");
}

TEST(value_document_startup, plain_http_to_another_machine_warns_without_the_key) {
    const struct {
        const char* endpoint;
        bool warns;
    } cases[] = {
        // Not this machine's loopback by its name, though the test's traffic stays on it.
        {"http://[::ffff:127.0.0.1]:1", true},
        {"http://127.0.0.1:8092", false},
        {"https://192.0.2.1:8092/", false},
    };
    for (const auto& c : cases) {
        SampleData data;
        data.logic("sqlite", std::string(R"({"endpoint": ")") + c.endpoint + R"(", "key": " s3cret-42 "})");
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        {
            auto till = data.build();
            EXPECT_TRUE(till.value_documents->is_enabled());
            EXPECT_FALSE(till.value_documents->signing_key());
        }
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string warning = std::string("! Tillgodoregistret ") + c.endpoint +
                                    " nås över okrypterad http: kassanyckeln går oskyddad över nätverket - använd "
                                    "https:// för ett register på en annan dator.\n";
        EXPECT_EQ(out.find(warning) != std::string::npos, c.warns) << out;
        EXPECT_EQ(out.find("! Tillgodoregistret ") != std::string::npos, c.warns) << out;
        EXPECT_EQ(out.find("s3cret-42"), std::string::npos) << out;
        EXPECT_EQ(err.find("s3cret-42"), std::string::npos) << err;
        EXPECT_FALSE(std::filesystem::exists(data.root() / "values.db")) << c.endpoint;
    }
}

}  // namespace

namespace {

// The start-up's own line about bookkeeping, and the chart file it leaves.
TEST(chart_of_accounts, start_up_creates_the_chart_and_names_bookkeeping_only_when_on) {
    SampleData data;
    // The sample shop keeps its books; a data directory without a chart does not.
    std::filesystem::remove(data.config("chart_of_accounts.json"));
    testing::internal::CaptureStdout();
    {
        auto till = data.build();
        EXPECT_EQ(till.chart_of_accounts, tovarn::chart_of_accounts::ChartOfAccounts::bas_default());
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Bokföring"), std::string::npos) << out;
    ASSERT_TRUE(std::filesystem::exists(data.config("chart_of_accounts.json")));

    data.write("chart_of_accounts.json",
               R"({"enabled": true, "series": "K", "accounts": [{"number": "1910"}, {"number": "3001"}]})");
    testing::internal::CaptureStdout();
    {
        auto till = data.build();
        EXPECT_TRUE(till.chart_of_accounts.enabled);
    }
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Bokföring: aktiv, serie K (2 konton)\n"), std::string::npos) << out;
}

TEST(chart_of_accounts, a_chart_that_names_a_missing_account_ends_the_start) {
    GTEST_FLAG_SET(death_test_style, "fast");
    SampleData data;
    data.write("chart_of_accounts.json", R"({"discounts": "4600"})");
    const auto path = data.config("chart_of_accounts.json");
    EXPECT_EXIT(
        (void)data.build(), ::testing::ExitedWithCode(1),
        ::testing::ContainsRegex(literal("Failed to load chart of accounts from " + path + ": " + path +
                                         ": mappningen pekar på konton som inte finns i kontoplanen: "
                                         "rabatter -> 4600\nHINT\n")));
}

}  // namespace
