#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "src/journal.hpp"
#include "tests/support/command.hpp"
#include "tests/support/journal_events.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/time_zone.hpp"

namespace {

using namespace std::chrono;
using OrderedJson = nlohmann::ordered_json;
using testing_support::line_added_event;
using testing_support::run_command;
using testing_support::shell_quoted;
using testing_support::TempDir;
using testing_support::z_report_event;
using tovarn::journal::Journal;
using tovarn::journal::JournalEvent;
using tovarn::journal::JournalEventType;
using tovarn::journal::JournalOptions;
using tovarn::journal::JournalOutcome;
using tovarn::journal::LineWriter;
using tovarn::journal::next_event_id_from_existing_period_file;
using tovarn::journal::open_period;
using tovarn::journal::period_file_name;

// 2026-03-05 13:07:09 UTC, which is 14:07:09 in the pinned zone.
const system_clock::time_point kNow = sys_days(year(2026) / 3 / 5) + hours(13) + minutes(7) + seconds(9);

const auto* const kPinnedZone =
    ::testing::AddGlobalTestEnvironment(new testing_support::PinnedTimeZone("CET-1"));

std::string journal_line(std::uint64_t id, std::string_view type, std::string_view data = "") {
    std::string line = "{\"event_id\":" + std::to_string(id) + ",\"event_type\":\"" + std::string(type) +
                       "\",\"timestamp\":\"2026-03-05T14:07:09\"";
    if (!data.empty()) line += "," + std::string(data);
    return line + "}\n";
}

// The ids of the file's lines that parse, in file order.
std::vector<std::int64_t> ids_in(const std::filesystem::path& file) {
    std::vector<std::int64_t> ids;
    std::string content = TempDir::read(file);
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        const OrderedJson line = OrderedJson::parse(content.substr(start, end - start), nullptr, false);
        if (line.is_object()) ids.push_back(line["event_id"].get<std::int64_t>());
        start = end + 1;
    }
    return ids;
}

// Real period files whose writes can be made to fail, as a full disk would.
struct FailingFiles {
    bool failing = false;
    int attempts = 0;

    JournalOptions options() {
        JournalOptions options;
        options.clock = [] { return kNow; };
        options.make_writer = [this](const std::filesystem::path& dir, std::int64_t period,
                                     bool sync_parent) {
            return LineWriter([this, inner = tovarn::journal::make_file_writer(dir, period, sync_parent)](
                                  std::string_view line) mutable -> base::Status {
                ++attempts;
                if (failing) return base::fail(base::Error{"No space left on device"});
                return inner(line);
            });
        };
        return options;
    }
};

Journal open_journal(const std::filesystem::path& dir, std::int64_t period, FailingFiles& files) {
    auto journal = Journal::new_(dir, period, files.options());
    EXPECT_TRUE(journal) << journal.error().message;
    return std::move(*journal);
}

void expect_outcome(const base::Result<tovarn::journal::Recorded, tovarn::journal::JournalError>& r,
                    JournalOutcome outcome, std::optional<std::uint64_t> id) {
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->outcome, outcome);
    EXPECT_EQ(r->event_id, id);
}

void expect_error(const base::Result<tovarn::journal::Recorded, tovarn::journal::JournalError>& r,
                  std::string_view message) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, message);
}

// The write fails, the operator declines the retry and then answers the
// queue question with `accept`.
void queue_after_failure(Journal& journal, const JournalEvent& event, bool accept, JournalOutcome outcome,
                         std::optional<std::uint64_t> id) {
    expect_outcome(journal.record(event), JournalOutcome::RetryDecisionNeeded, std::nullopt);
    expect_outcome(journal.retry(false), JournalOutcome::QueueDecisionNeeded, std::nullopt);
    expect_outcome(journal.queue_decision(accept), outcome, id);
}

TEST(journal, event_type_names_round_trip_in_order) {
    const std::vector<std::string> names = {"RECEIPT_OPENED",
                                            "LINE_ADDED",
                                            "LINE_CORRECTED",
                                            "PAYMENT",
                                            "CONTROL_UNIT_VERIFICATION",
                                            "RECEIPT_CLOSED",
                                            "RECEIPT_LAYOUT",
                                            "X_REPORT",
                                            "X_REPORT_PRINT_ATTEMPT",
                                            "Z_REPORT",
                                            "Z_REPORT_PRINT_ATTEMPT",
                                            "JOURNAL_PRINT_ATTEMPT",
                                            "RECEIPT_DISTRIBUTION",
                                            "CONTROL_UNIT_IDENTITY",
                                            "BOOKKEEPING_VOUCHER",
                                            "CARD_TERMINAL_REPORT",
                                            "PRODUCT_CREATED",
                                            "CHANGE_FUND_REGISTERED",
                                            "RECEIPT_COPY",
                                            "VALUE_DOCUMENT"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto type = static_cast<JournalEventType>(i);
        EXPECT_EQ(tovarn::journal::event_type_name(type), names[i]);
        EXPECT_EQ(tovarn::journal::event_type_from_name(names[i]), type);
    }
    EXPECT_FALSE(tovarn::journal::event_type_from_name("line_added"));
}

TEST(journal, period_file_names_have_at_least_six_digits) {
    EXPECT_EQ(period_file_name(1), "journal_z000001.ndjson");
    EXPECT_EQ(period_file_name(1234567), "journal_z1234567.ndjson");
}

TEST(journal, open_period_follows_the_files_and_the_next_z_number) {
    const std::string open_line = journal_line(1, "LINE_ADDED") + journal_line(2, "PAYMENT");
    const std::string closed = open_line + journal_line(3, "Z_REPORT", "\"z_report_sequence_number\":4");
    // The head of a Z report line that a crash cut off before its line end.
    const std::string torn =
        "{\"event_id\":3,\"event_type\":\"Z_REPORT\",\"timestamp\":\"2026-03-05T14:07:09\",\"comp";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::int64_t next_z;
        std::int64_t period;
    };
    const std::vector<Case> cases = {
        {"empty folder", {}, 1, 1},
        {"period 4 still open",
         {{"journal_z000003.ndjson", closed}, {"journal_z000004.ndjson", open_line}},
         5,
         4},
        {"period 4 closed", {{"journal_z000003.ndjson", closed}, {"journal_z000004.ndjson", closed}}, 5, 5},
        {"a file beyond the next Z",
         {{"journal_z000003.ndjson", open_line}, {"journal_z000007.ndjson", open_line}},
         5,
         5},
        {"a short name is read padded",
         {{"journal_z12.ndjson", closed}, {"journal_z000012.ndjson", open_line}},
         20,
         12},
        {"the padded file is missing", {{"journal_z12.ndjson", open_line}}, 20, 20},
        {"names that do not parse",
         {{"journal_z000002.ndjson", open_line},
          {"journal_z.ndjson", ""},
          {"journal_zab.ndjson", ""},
          {"journal_z000003.ndjson.bak", ""},
          {"journal_z 3.ndjson", ""},
          {"journal_z+-3.ndjson", ""}},
         5,
         2},
        {"a signed name", {{"journal_z+3.ndjson", ""}, {"journal_z000003.ndjson", open_line}}, 5, 3},
        {"a Z report line cut off by a crash stays open",
         {{"journal_z000004.ndjson", open_line + torn}},
         5,
         4},
        {"a cut-off Z report line, then a whole one",
         {{"journal_z000004.ndjson",
           open_line + torn + "\n" + journal_line(4, "Z_REPORT", "\"z_report_sequence_number\":5")}},
         6,
         6},
        {"a Z report only inside a text stays open",
         {{"journal_z000004.ndjson",
           journal_line(1, "LINE_ADDED", "\"product_group_name\":\"\\\"event_type\\\":\\\"Z_REPORT\\\"\"")}},
         5,
         4},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto journal_dir = dir.path() / "journal";
        std::filesystem::create_directories(journal_dir);
        for (const auto& [name, content] : c.files)
            dir.write(std::filesystem::path("journal") / name, content);
        const auto open = open_period(journal_dir, c.next_z);
        EXPECT_EQ(open.number, c.period) << c.name;
        // An open period's file comes along as the journal would read it, so
        // that start-up reads it once; a new period has none.
        const auto read = tovarn::journal::read_period_lines(journal_dir, c.period);
        ASSERT_EQ(open.file.has_value(), c.period != c.next_z) << c.name;
        if (open.file) {
            ASSERT_TRUE(read) << c.name;
            EXPECT_EQ(open.file->bytes.view(), read->bytes.view()) << c.name;
            EXPECT_EQ(open.file->lines, read->lines) << c.name;
        }
    }
}

// The Z report that closed the period before the open one, as a start-up
// reads it back.
TEST(journal, the_closing_z_report_is_the_last_whole_one_below_the_open_period) {
    const std::string z3 =
        journal_line(7, "Z_REPORT", "\"z_report_sequence_number\":3,\"grand_total_sales_minor\":100");
    const std::string z4 =
        journal_line(9, "Z_REPORT", "\"z_report_sequence_number\":4,\"grand_total_sales_minor\":250");
    const std::string torn = "{\"event_id\":10,\"event_type\":\"Z_REPORT\",\"timestamp\":\"2026-03-0";
    const std::string sale = journal_line(1, "LINE_ADDED") + journal_line(2, "PAYMENT");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::int64_t open_period;
        std::optional<std::int64_t> grand_total;  // of the Z report found; none: no Z report
    };
    const std::vector<Case> cases = {
        {"no files", {}, 1, std::nullopt},
        {"Z reports are numbered from 1", {{"journal_z000000.ndjson", sale + z3}}, 1, std::nullopt},
        {"only the open period", {{"journal_z000005.ndjson", sale}}, 5, std::nullopt},
        {"the period before",
         {{"journal_z000003.ndjson", sale + z3}, {"journal_z000004.ndjson", sale + z4}},
         5,
         250},
        {"the open period's own file has lines",
         {{"journal_z000004.ndjson", sale + z4},
          {"journal_z000005.ndjson", journal_line(1, "BOOKKEEPING_VOUCHER")}},
         5,
         250},
        {"a Z number was skipped", {{"journal_z000003.ndjson", sale + z4}}, 5, 250},
        {"a cut-off line is passed over", {{"journal_z000004.ndjson", sale + z3 + sale + torn}}, 5, 100},
        {"the newest file below holds none",
         {{"journal_z000003.ndjson", z3}, {"journal_z000004.ndjson", sale}},
         5,
         std::nullopt},
        {"a mark inside a text is no Z report",
         {{"journal_z000004.ndjson",
           journal_line(1, "LINE_ADDED", "\"product_group_name\":\"\\\"event_type\\\":\\\"Z_REPORT\\\"\"")}},
         5,
         std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& [name, content] : c.files) dir.write(name, content);
        const auto z = tovarn::journal::closing_z_report(dir.path(), c.open_period);
        ASSERT_EQ(z.has_value(), c.grand_total.has_value()) << c.name;
        if (z) {
            EXPECT_EQ((*z)["grand_total_sales_minor"], *c.grand_total) << c.name;
        }
    }
}

TEST(journal, foreign_content_gives_the_defaults) {
    TempDir dir;
    EXPECT_EQ(open_period(dir.path() / "missing", 3).number, 3);
    EXPECT_EQ(next_event_id_from_existing_period_file(dir.path() / "missing", 3), 1u);
    // The journal folder is a file; the open period's file is a folder.
    dir.write("journal", "not a folder");
    EXPECT_EQ(open_period(dir.path() / "journal", 3).number, 3);
    std::filesystem::create_directories(dir.path() / "other" / "journal_z000002.ndjson");
    EXPECT_EQ(open_period(dir.path() / "other", 3).number, 3);
    EXPECT_EQ(next_event_id_from_existing_period_file(dir.path() / "other", 2), 1u);
}

TEST(journal, next_id_follows_the_largest_id_of_a_complete_line) {
    TempDir dir;
    dir.write("journal_z000002.ndjson",
              journal_line(1, "LINE_ADDED") + "\n  \n" + journal_line(5, "LINE_ADDED") +
                  "{\"event_id\":-7}\n" +
                  "{\"event_id\":9.5}\n{\"event_id\":\"9\"}\n{\"event_id\":18446744073709551615}\n[10,11]\n" +
                  "{\"no_id\":12}\n" + "{\"event_id\":3,\"event_type\":\"PAYMENT\"}\r\n" +
                  "{\"event_id\":6,\"product_group_name\":\"R\xC3" + "\n" +  // cut inside a character
                  "{\"event_id\":8,\"event_ty");                             // cut off last line
    EXPECT_EQ(next_event_id_from_existing_period_file(dir.path(), 2), 6u);
    EXPECT_EQ(next_event_id_from_existing_period_file(dir.path(), 3), 1u);
    // A hand-made line with the key twice counts by its last value, as a parser reads it.
    dir.write("journal_z000004.ndjson", "{\"event_id\":1,\"x\":1,\"event_id\":40}\n{\"event_id\":2}\n");
    EXPECT_EQ(next_event_id_from_existing_period_file(dir.path(), 4), 41u);
}

// Start-up passes over lines by the type their head gives; any line whose
// parsed type could differ gives none and is parsed.
TEST(journal, the_type_of_a_line_read_from_its_head) {
    using tovarn::journal::leading_event_type;
    const struct {
        std::string line;
        std::optional<JournalEventType> type;
    } cases[] = {
        {R"({"event_id":3,"event_type":"RECEIPT_LAYOUT","timestamp":"2026-03-05T14:07:09","rows":[]})",
         JournalEventType::ReceiptLayout},
        {R"({"event_id":3,"event_type":"PAYMENT"})", JournalEventType::Payment},
        {R"({"event_id":3,"event_type":"RECEIPT_LAYOUT","text":"\"event_type\":\"PAYMENT\""})",
         JournalEventType::ReceiptLayout},
        {R"({"event_id":3,"event_type":"RECEIPT_LAYOUT","rows":[)", JournalEventType::ReceiptLayout},
        {R"({"event_id":3,"event_type":"RECEIPT_LAYOUT","event_type":"PAYMENT"})", std::nullopt},
        {R"({"event_id":3,"event_type":"RECEIPT_LAYOUT","rows":[{"event_type":"PAYMENT"}]})", std::nullopt},
        {R"({"event_id":3,"event_type":"LINE\u005fADDED"})", std::nullopt},
        {R"({"event_id":3,"event_type":"RECEIPT_LAYOUTS"})", std::nullopt},
        {R"({"event_id":3,"event_type":"RECEIPT_LAY)", std::nullopt},
        {R"({"event_type":"PAYMENT","event_id":3})", std::nullopt},
        {R"({"event_id":-3,"event_type":"PAYMENT"})", std::nullopt},
        {R"({"event_id":,"event_type":"PAYMENT"})", std::nullopt},
        {R"({"event_id":3, "event_type":"PAYMENT"})", std::nullopt},
        {R"( {"event_id":3,"event_type":"PAYMENT"})", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(leading_event_type(c.line), c.type) << c.line;
}

// Every kind of block the scan can be made with, the widest first.
constexpr tovarn::journal::ScanBlocks kEveryScan[] = {tovarn::journal::ScanBlocks::Widest,
                                                      tovarn::journal::ScanBlocks::Avx2,
                                                      tovarn::journal::ScanBlocks::Plain};

// Start-up finds each line's end and any second id or type key in one look
// at the bytes, a block at a time: both must count wherever they fall against
// those blocks (of up to 64 bytes, with the byte six on), in the middle of a
// file and at its very end, whichever kind of block the processor runs.
TEST(journal, period_lines_find_a_second_key_wherever_it_falls) {
    const struct {
        const char* what;
        std::string rest;
        bool keeps_id;
        bool keeps_type;
    } rows[] = {
        {"no second key", "", true, true},
        {"a second id", R"(,"event_id":9)", false, true},
        {"a second type", R"(,"event_type":"PAYMENT")", true, false},
        {"both again", R"(,"event_type":"PAYMENT","event_id":9)", false, false},
        {"another key of the same start", R"(,"event_x":1,"event_":2)", true, true},
        {"a key's name inside a text", R"(,"t":"\"event_id\": 9")", true, true},
        {"an id nested deeper", R"(,"rows":[{"event_id":9}])", false, true},
    };
    for (const auto scan : kEveryScan) {
        const auto period_lines = [scan](std::string_view bytes) {
            return tovarn::journal::period_lines(bytes, scan);
        };
        for (const auto& row : rows) {
            for (std::size_t pad = 0; pad < 80; ++pad) {
                const std::string line = R"({"event_id":7,"event_type":"RECEIPT_LAYOUT","text":")" +
                                         std::string(pad, 'x') + "\"" + row.rest + "}";
                const std::string before = std::string(pad % 17, ' ') + "{}\n";
                const std::string what = std::string(row.what) + ", padded by " + std::to_string(pad) +
                                         ", blocks " + std::to_string(static_cast<int>(scan));
                for (const std::string& after :
                     {std::string("\n") + journal_line(8, "PAYMENT"), std::string()}) {
                    const std::string bytes = before + line + after;
                    const auto lines = period_lines(bytes);
                    ASSERT_EQ(lines.size(), after.empty() ? 2u : 3u) << what;
                    EXPECT_EQ(bytes.substr(lines[1].begin, lines[1].size), line) << what;
                    EXPECT_EQ(lines[1].event_id, row.keeps_id ? std::optional<std::int64_t>(7) : std::nullopt)
                        << what;
                    EXPECT_EQ(lines[1].event_type,
                              row.keeps_type ? std::optional(JournalEventType::ReceiptLayout) : std::nullopt)
                        << what;
                    EXPECT_EQ(lines[1].event_type, tovarn::journal::leading_event_type(line)) << what;
                    if (!after.empty()) {
                        EXPECT_EQ(lines[2].event_type, JournalEventType::Payment) << what;
                    }
                }
            }
        }
    }
}

// Where the scan's blocks end against the lines: a line feed at each place of
// a block, lines shorter than one, the file's last bytes without a line feed
// (too few for a whole block), and near-misses of a key. Every kind of block
// finds the same lines, each trimmed at its start, blank ones passed over.
TEST(journal, period_lines_are_cut_at_every_place_in_a_block) {
    using tovarn::journal::PeriodLine;
    struct Line {
        std::string text;
        std::optional<std::int64_t> id;
        std::optional<JournalEventType> type;
    };
    struct Case {
        std::string what;
        std::string bytes;
        std::vector<Line> lines;
    };
    const auto payment = [](std::int64_t id) {
        std::string line = journal_line(static_cast<std::uint64_t>(id), "PAYMENT");
        line.pop_back();
        return Line{line, id, JournalEventType::Payment};
    };
    const std::string layout =
        R"({"event_id":7,"event_type":"RECEIPT_LAYOUT","rows":")" + std::string(200, 'r') + "\"}";
    std::vector<Case> cases = {
        {"a line shorter than a block, no line feed at the end", payment(1).text, {payment(1)}},
        {"a long line, no line feed at the end", layout, {{layout, 7, JournalEventType::ReceiptLayout}}},
        {"a torn last line",
         payment(1).text + "\n{\"event_id\":2,\"event_ty",
         {payment(1), {"{\"event_id\":2,\"event_ty", 2, {}}}},
        {"blank lines, white space and carriage returns",
         "\n \n\t\r\n  " + payment(3).text + "\r\n\n\n" + payment(4).text + "\r\n \t",
         {{payment(3).text + "\r", 3, JournalEventType::Payment},
          {payment(4).text + "\r", 4, JournalEventType::Payment}}},
        {"bytes that are not UTF-8",
         "{\"event_id\":3,\"event_type\":\"LINE_ADDED\",\"name\":\"R\xC3\n\xFF\xFE\n",
         {{"{\"event_id\":3,\"event_type\":\"LINE_ADDED\",\"name\":\"R\xC3", 3, JournalEventType::LineAdded},
          {"\xFF\xFE", {}, {}}}},
        {"a quote with an underscore six on that begins no key",
         R"({"event_id":5,"event_type":"PAYMENT","xvent_id":9,"abcde_type":"X"})",
         {{R"({"event_id":5,"event_type":"PAYMENT","xvent_id":9,"abcde_type":"X"})", 5,
           JournalEventType::Payment}}},
        {"a head torn inside the type's name",
         "{\"event_id\":1,\"event_type\":\"PAY\n" + payment(2).text,
         {{"{\"event_id\":1,\"event_type\":\"PAY", 1, {}}, payment(2)}},
        {"a head torn before the type's name",
         "{\"event_id\":1,\"event_type\":\"\n" + payment(2).text,
         {{"{\"event_id\":1,\"event_type\":\"", 1, {}}, payment(2)}},
        {"a head torn after the id",
         "{\"event_id\":1\n" + payment(2).text,
         {{"{\"event_id\":1", {}, {}}, payment(2)}},
        {"a second key on the next line, in the same block",
         payment(1).text + "\n{\"x\":1,\"event_id\":2}",
         {payment(1), {"{\"x\":1,\"event_id\":2}", {}, {}}}},
    };
    // The first line's feed at every place of two of the widest blocks, and
    // the last line ending at every place too.
    for (std::size_t n = 0; n < 140; ++n) {
        const std::string filler(n, 'a');
        Case c{
            "a line feed after " + std::to_string(n) + " bytes", filler + "\n" + payment(5).text + "\n", {}};
        if (n > 0) c.lines.push_back({filler, {}, {}});
        c.lines.push_back(payment(5));
        cases.push_back(c);
        const std::string last = R"({"event_id":6,"event_type":"RECEIPT_LAYOUT","rows":")" + filler + "\"}";
        cases.push_back({"a last line of " + std::to_string(last.size()) + " bytes with no line feed",
                         payment(5).text + "\n" + last,
                         {payment(5), {last, 6, JournalEventType::ReceiptLayout}}});
    }
    for (const auto scan : kEveryScan) {
        for (const auto& c : cases) {
            const std::string what = c.what + ", blocks " + std::to_string(static_cast<int>(scan));
            const std::vector<PeriodLine> lines = tovarn::journal::period_lines(c.bytes, scan);
            ASSERT_EQ(lines.size(), c.lines.size()) << what;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                EXPECT_EQ(c.bytes.substr(lines[i].begin, lines[i].size), c.lines[i].text)
                    << what << ", line " << i;
                EXPECT_EQ(lines[i].event_id, c.lines[i].id) << what << ", line " << i;
                EXPECT_EQ(lines[i].event_type, c.lines[i].type) << what << ", line " << i;
            }
        }
    }
}

// The till replays the bytes the journal read for its next id, unless a
// line has been written since.
TEST(journal, the_period_file_read_at_start_is_handed_over_once) {
    TempDir dir;
    const std::string content = journal_line(1, "LINE_ADDED") + "{\"event_id\":2,\"event_ty";
    dir.write("journal_z000001.ndjson", content);
    FailingFiles files;
    Journal journal = open_journal(dir.path(), 1, files);
    const auto taken = journal.take_period_lines_at_start();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->bytes.view(), content);
    EXPECT_EQ(taken->lines.size(), 2u);
    EXPECT_FALSE(journal.take_period_lines_at_start().has_value());

    Journal written = open_journal(dir.path(), 1, files);
    expect_outcome(written.record(line_added_event()), JournalOutcome::Written, 2);
    EXPECT_FALSE(written.take_period_lines_at_start().has_value());

    Journal empty = open_journal(dir.path(), 7, files);
    EXPECT_FALSE(empty.take_period_lines_at_start().has_value());
}

TEST(journal, a_new_folder_opens_period_1_and_the_first_event_makes_its_file) {
    TempDir dir;
    const auto journal_dir = dir.path() / "data" / "journal";
    const std::int64_t period = open_period(journal_dir, 1).number;
    EXPECT_EQ(period, 1);
    FailingFiles files;
    Journal journal = open_journal(journal_dir, period, files);
    EXPECT_TRUE(std::filesystem::is_directory(journal_dir));
    EXPECT_TRUE(std::filesystem::is_empty(journal_dir));
    EXPECT_EQ(journal.period_number(), 1);
    EXPECT_EQ(journal.next_event_id(), 1u);
    EXPECT_EQ(journal.journal_dir(), journal_dir);
    expect_outcome(journal.record(line_added_event()), JournalOutcome::Written, 1);
    EXPECT_EQ(ids_in(journal_dir / "journal_z000001.ndjson"), std::vector<std::int64_t>{1});
}

TEST(journal, a_folder_that_cannot_be_made_is_an_error) {
    TempDir dir;
    dir.write("blocker", "a file");
    auto journal = Journal::new_(dir.path() / "blocker" / "journal", 1);
    ASSERT_FALSE(journal);
    EXPECT_FALSE(journal.error().message.empty());
}

TEST(journal, lines_are_compact_utf8_with_the_fixed_keys_first) {
    JournalEvent event;
    event.event_type = JournalEventType::LineAdded;
    event.data["product_group_name"] = "R\xC3\xA4ksm\xC3\xB6rg\xC3\xA5s \xFF";  // a stray scanner byte
    event.data["amount_minor"] = 4500;
    event.data["vat_rate"] = 0.12;
    event.data["is_service"] = false;
    event.data["event_id"] = 99;  // cannot take the place of the journal's own
    EXPECT_EQ(event.with_id(7, kNow).to_json_line(),
              "{\"event_id\":7,\"event_type\":\"LINE_ADDED\",\"timestamp\":\"2026-03-05T14:07:09\","
              "\"amount_minor\":4500,\"is_service\":false,"
              "\"product_group_name\":\"R\xC3\xA4ksm\xC3\xB6rg\xC3\xA5s \xEF\xBF\xBD\",\"vat_rate\":0.12}");

    TempDir dir;
    FailingFiles files;
    Journal journal = open_journal(dir.path(), 1, files);
    expect_outcome(journal.record(event), JournalOutcome::Written, 1);
    const std::string content = TempDir::read(dir.path() / "journal_z000001.ndjson");
    EXPECT_EQ(content, event.with_id(1, kNow).to_json_line() + "\n");
    EXPECT_EQ(content.find('\r'), std::string::npos);
}

TEST(journal, a_z_report_moves_later_events_to_the_next_period) {
    struct Case {
        const char* name;
        JournalEvent z_report;
        std::int64_t next_period;
    };
    JournalEvent text_number = z_report_event(0);
    text_number.data["z_report_sequence_number"] = "9";
    const std::vector<Case> cases = {
        {"a later sequence number", z_report_event(9), 10},
        {"an earlier sequence number", z_report_event(2), 5},
        {"a negative sequence number", z_report_event(-1), 5},
        {"a sequence number that is not an integer", text_number, 5},
    };
    for (const auto& c : cases) {
        TempDir dir;
        FailingFiles files;
        Journal journal = open_journal(dir.path(), 4, files);
        expect_outcome(journal.record(line_added_event()), JournalOutcome::Written, 1);
        expect_outcome(journal.record(c.z_report), JournalOutcome::Written, 2);
        EXPECT_EQ(journal.period_number(), c.next_period) << c.name;
        expect_outcome(journal.record(line_added_event()), JournalOutcome::Written, 1);
        EXPECT_EQ(ids_in(dir.path() / "journal_z000004.ndjson"), (std::vector<std::int64_t>{1, 2})) << c.name;
        EXPECT_EQ(ids_in(dir.path() / period_file_name(c.next_period)), std::vector<std::int64_t>{1})
            << c.name;
        EXPECT_EQ(open_period(dir.path(), c.next_period).number, c.next_period) << c.name;
    }
}

TEST(journal, a_failed_write_waits_for_retry_or_queue) {
    TempDir dir;
    FailingFiles files;
    Journal journal = open_journal(dir.path(), 1, files);
    expect_outcome(journal.record(line_added_event()), JournalOutcome::Written, 1);

    files.failing = true;
    expect_outcome(journal.record(line_added_event(300, 'b')), JournalOutcome::RetryDecisionNeeded,
                   std::nullopt);
    ASSERT_TRUE(journal.pending());
    EXPECT_FALSE(journal.pending()->id);
    expect_error(journal.record(line_added_event()),
                 "record() called while a previous event still needs a retry()/queue_decision() call");
    expect_error(journal.queue_decision(true),
                 "queue_decision() called with no event awaiting a queue decision");
    expect_outcome(journal.retry(true), JournalOutcome::RetryDecisionNeeded, std::nullopt);
    EXPECT_EQ(journal.next_event_id(), 2u);

    files.failing = false;
    expect_outcome(journal.retry(true), JournalOutcome::Written, 2);
    EXPECT_FALSE(journal.pending());
    expect_error(journal.retry(true), "retry() called with no event awaiting a retry decision");

    // Declined retry, accepted queue: the event takes its id now and is
    // written ahead of the next event.
    files.failing = true;
    expect_outcome(journal.record(line_added_event(300, 'c')), JournalOutcome::RetryDecisionNeeded,
                   std::nullopt);
    expect_outcome(journal.retry(false), JournalOutcome::QueueDecisionNeeded, std::nullopt);
    expect_error(journal.retry(true), "retry() called with no event awaiting a retry decision");
    expect_outcome(journal.queue_decision(true), JournalOutcome::Queued, 3);
    EXPECT_EQ(journal.queued_count(), 1u);

    // A failing queue fails the next event too; declining both drops only it.
    queue_after_failure(journal, line_added_event(300, 'd'), false, JournalOutcome::Discarded, std::nullopt);
    EXPECT_FALSE(journal.pending());

    files.failing = false;
    expect_outcome(journal.record(line_added_event(300, 'e')), JournalOutcome::Written, 4);
    EXPECT_EQ(journal.queued_count(), 0u);
    const auto file = dir.path() / "journal_z000001.ndjson";
    EXPECT_EQ(ids_in(file), (std::vector<std::int64_t>{1, 2, 3, 4}));
    const std::string content = TempDir::read(file);
    EXPECT_EQ(content.find("ddd"), std::string::npos);  // the discarded event
    EXPECT_LT(content.find("ccc"), content.find("eee"));
}

TEST(journal, the_queue_holds_ten_events) {
    TempDir dir;
    FailingFiles files;
    Journal journal = open_journal(dir.path(), 1, files);
    files.failing = true;
    for (std::uint64_t id = 1; id <= 10; ++id)
        queue_after_failure(journal, line_added_event(), true, JournalOutcome::Queued, id);
    queue_after_failure(journal, line_added_event(), true, JournalOutcome::QueueFull, std::nullopt);
    queue_after_failure(journal, line_added_event(), false, JournalOutcome::Discarded, std::nullopt);
    EXPECT_EQ(journal.queued_count(), 10u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "journal_z000001.ndjson"));

    files.failing = false;
    expect_outcome(journal.record(line_added_event()), JournalOutcome::Written, 11);
    EXPECT_EQ(ids_in(dir.path() / "journal_z000001.ndjson"),
              (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(journal, events_queued_after_a_queued_z_report_belong_to_the_next_period) {
    TempDir dir;
    FailingFiles files;
    Journal journal = open_journal(dir.path(), 4, files);
    expect_outcome(journal.record(line_added_event()), JournalOutcome::Written, 1);

    files.failing = true;
    const std::vector<std::pair<JournalEvent, std::uint64_t>> queued = {
        {z_report_event(4), 2}, {line_added_event(), 1}, {line_added_event(), 2}};
    for (const auto& [event, id] : queued)
        queue_after_failure(journal, event, true, JournalOutcome::Queued, id);
    EXPECT_EQ(journal.period_number(), 5);

    files.failing = false;
    expect_outcome(journal.record(line_added_event()), JournalOutcome::Written, 3);
    const std::string old_file = TempDir::read(dir.path() / "journal_z000004.ndjson");
    EXPECT_EQ(ids_in(dir.path() / "journal_z000004.ndjson"), (std::vector<std::int64_t>{1, 2}));
    EXPECT_NE(old_file.rfind("\"event_type\":\"Z_REPORT\""), std::string::npos);
    EXPECT_EQ(old_file.substr(old_file.rfind("\n{") + 1).find("Z_REPORT"), 28u);
    EXPECT_EQ(ids_in(dir.path() / "journal_z000005.ndjson"), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(open_period(dir.path(), 5).number, 5);
    EXPECT_EQ(next_event_id_from_existing_period_file(dir.path(), 5), 4u);
}

TEST(journal, a_torn_last_line_does_not_swallow_the_next_event) {
    TempDir dir;
    const std::string fragment = "{\"event_id\":2,\"event_type\":\"LINE_AD";
    const auto file = dir.write("journal_z000001.ndjson", journal_line(1, "LINE_ADDED") + fragment);
    FailingFiles files;
    Journal journal = open_journal(dir.path(), 1, files);
    EXPECT_EQ(journal.next_event_id(), 2u);
    expect_outcome(journal.record(line_added_event()), JournalOutcome::Written, 2);
    expect_outcome(journal.record(line_added_event()), JournalOutcome::Written, 3);
    EXPECT_EQ(ids_in(file), (std::vector<std::int64_t>{1, 2, 3}));
    const std::string content = TempDir::read(file);
    EXPECT_NE(content.find(fragment + "\n{\"event_id\":2,"), std::string::npos);
    EXPECT_EQ(next_event_id_from_existing_period_file(dir.path(), 1), 4u);
}

// Real short writes: a file size limit lets only the start of the second
// line in. Tried again or dropped, the failed attempt leaves nothing that a
// reader could take for an event, and the next line is whole.
TEST(journal, a_short_write_leaves_no_trace_of_the_failed_line) {
    const std::size_t whole = line_added_event(300, 'b').with_id(2).to_json_line().size();
    struct Case {
        const char* name;
        std::size_t let_in;  // bytes of the second line that fit under the limit
        bool retry;          // else No, No and the next event
    };
    const std::vector<Case> cases = {
        {"half the line, tried again", 150, true},
        {"half the line, dropped", 150, false},
        {"all but its line feed, tried again", whole, true},
        {"all but its line feed, dropped", whole, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = dir.path() / "journal_z000001.ndjson";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            auto journal = Journal::new_(dir.path(), 1);
            if (!journal || !journal->record(line_added_event())) ::_exit(2);
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            const rlim_t unlimited = limit.rlim_cur;
            limit.rlim_cur = std::filesystem::file_size(file) + c.let_in;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
            auto failed = journal->record(line_added_event(300, 'b'));
            if (!failed || failed->outcome != JournalOutcome::RetryDecisionNeeded) ::_exit(4);
            limit.rlim_cur = unlimited;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(5);
            if (!c.retry) {
                if (!journal->retry(false) || !journal->queue_decision(false)) ::_exit(6);
            }
            auto next = c.retry ? journal->retry(true) : journal->record(line_added_event(300, 'c'));
            if (!next || next->outcome != JournalOutcome::Written || next->event_id != 2u) ::_exit(7);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);

        const std::string content = TempDir::read(file);
        EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 2);
        EXPECT_EQ(content.find("bbb") != std::string::npos, c.retry);
        EXPECT_EQ(next_event_id_from_existing_period_file(dir.path(), 1), 3u);
        const auto jq = run_command("jq -cR 'fromjson? | .event_id' " + shell_quoted(file.string()));
        EXPECT_EQ(jq.status, 0);
        EXPECT_EQ(jq.output, "1\n2\n");
    }
}

}  // namespace
