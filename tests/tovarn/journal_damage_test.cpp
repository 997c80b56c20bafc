#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "src/journal.hpp"
#include "src/journal_damage.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::TempDir;
using tovarn::journal_damage::lost_lines;
using tovarn::journal_damage::LostLines;
using tovarn::journal_damage::missing_periods;
using tovarn::journal_damage::MissingEvents;

std::string line(int id, const std::string& type = "LINE_ADDED") {
    return R"({"event_id":)" + std::to_string(id) + R"(,"event_type":")" + type +
           R"(","timestamp":"2026-03-05T10:00:00","amount_minor":100})"
           "\n";
}

// What a line that held an event looks like after each kind of harm, a
// line deleted, and what a stop leaves in a file that lost nothing.
TEST(journal_damage, the_events_a_period_file_lost) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::size_t> unreadable;
        std::vector<MissingEvents> missing = {};
    };
    const std::string payment_cut = R"({"event_id":3,"event_type":"PAYMENT","timestamp":"2026-03-05T10)";
    const std::vector<Case> cases = {
        {"whole", line(1) + line(2) + line(3), {}},
        {"a line overwritten with garbage", line(1) + line(2) + "#&%¤ skräp\n" + line(4), {3}},
        {"a byte of a line changed",
         line(1) + line(2) + payment_cut + "\x01" +
             R"(","x":1})"
             "\n" +
             line(4),
         {3}},
        {"a line that is not UTF-8",
         line(1) +
             R"({"event_id":2,"event_type":"LINE_ADDED","timestamp":"2026-03-06T10:00:00","product_group_name":")"
             "\xff\xfe\",\"amount_minor\":1}\n" +
             line(3),
         {2}},
        {"two lines overwritten", line(1) + "xx\n" + "yy\n" + line(4), {2, 3}},
        {"the first line overwritten", "xx\n" + line(2), {1}},
        {"counted as an editor counts, blank lines too", line(1) + "\n   \n" + "xx\n" + line(3), {4}},
        {"a line cut by a stop, its id written again", line(1) + line(2) + payment_cut + "\n" + line(3), {}},
        {"the first line cut by a stop",
         R"({"event_id":1,"eve)"
         "\n" +
             line(1),
         {}},
        {"two stops in a row",
         line(1) + payment_cut + "\n" +
             R"({"ev)"
             "\n" +
             line(2),
         {}},
        {"a foreign line that took no id", line(1) + "inte json alls\n" + line(2), {}},
        {"the last line cut by a stop", line(1) + line(2) + payment_cut, {}},
        {"the last line overwritten", line(1) + line(2) + "skräp\n", {3}},
        {"an id written again when a failed line could not be cut off",
         line(1) + line(2) + line(2) + line(3),
         {}},
        {"300 NUL bytes at the end, as a power cut leaves", line(1) + line(2) + std::string(300, '\0'), {}},
        {"garbage at the end without a line feed", line(1) + line(2) + "#&%¤ skräp", {}},
        {"a cut end with line feeds among its bytes", line(1) + line(2) + "\x01\n\x02\nskr", {}},
        {"the end of a line without its beginning", line(1) + line(2) + R"(,"amount_minor":100})", {}},
        {"the NUL bytes, then the next line on a line of its own",
         line(1) + line(2) + std::string(300, '\0') + "\n" + line(3),
         {}},
        {"a line deleted", line(1) + line(2) + line(4), {}, {{3, 3, 3}}},
        {"the first line deleted", line(2) + line(3), {}, {{1, 1, 1}}},
        {"three lines deleted in two places", line(1) + line(3) + "\n" + line(6), {}, {{2, 2, 2}, {4, 5, 4}}},
        {"a line deleted and another overwritten", line(1) + line(3) + "xx\n" + line(5), {3}, {{2, 2, 2}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lost_lines(c.bytes), (LostLines{c.unreadable, c.missing})) << c.name;
    }
}

// Period files removed from the folder below the open period, apart from
// those a Z report numbered past its period never had.
TEST(journal_damage, the_period_files_missing_below_the_open_one) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, std::int64_t>> closed;  // period, the number of its Z report
        std::int64_t open;
        std::vector<std::int64_t> missing;
    };
    const std::vector<Case> cases = {
        {"a new till", {}, 1, {}},
        {"every file there", {{1, 1}, {2, 2}}, 3, {}},
        {"the middle one removed", {{1, 1}}, 3, {2}},
        {"two removed", {{1, 1}}, 4, {2, 3}},
        {"a Z report numbered past its period", {{1, 4}}, 5, {}},
        {"a Z report numbered past its period, a later file removed", {{1, 4}}, 6, {5}},
        {"from the oldest file kept on", {{7, 7}, {8, 8}}, 9, {}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const auto& [period, z] : c.closed) {
            dir.write(tovarn::journal::period_file_name(period),
                      line(1) +
                          R"({"event_id":2,"event_type":"Z_REPORT","timestamp":"2026-03-05T18:00:00",)"
                          R"("z_report_sequence_number":)" +
                          std::to_string(z) + "}\n");
        }
        EXPECT_EQ(missing_periods(dir.path(), c.open), c.missing) << c.name;
    }
}

}  // namespace
