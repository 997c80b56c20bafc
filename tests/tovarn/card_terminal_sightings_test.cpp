#include "src/card_terminal_sightings.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/nets_terminal.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/temp_dir.hpp"

// The file's path can be set once per process; CTest runs each case in a
// process of its own, so each case that records starts without one.
namespace {

namespace sightings = tovarn::card_terminal_sightings;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using testing_support::TempDir;

// Local time is UTC here, and the clock stands where the test puts it.
struct StoppedClock {
    std::atomic<std::chrono::system_clock::time_point> now{
        std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + 9h + 5min};
    StoppedClock() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        sightings::set_clock([this] { return now.load(); });
    }
    ~StoppedClock() { sightings::set_clock([] { return std::chrono::system_clock::now(); }); }
};

Json read_json(const std::filesystem::path& file) { return Json::parse(TempDir::read(file)); }

TEST(card_terminal_sightings, contacts_keep_their_first_place_and_the_latest_time) {
    StoppedClock clock;
    TempDir dir;
    const auto file = dir.path() / "card_terminals_seen.json";
    sightings::set_path(file);
    sightings::record("nets", "192.168.1.30:20002", "första");
    clock.now = clock.now.load() + 1min;
    sightings::record("swedbankpay", "192.168.1.31", "POIID P1");
    clock.now = clock.now.load() + 1h;
    sightings::record("nets", "192.168.1.30:20002", "andra");

    EXPECT_EQ(TempDir::read(file), R"({
  "sightings": {
    "nets:192.168.1.30:20002": {
      "kind": "nets",
      "address": "192.168.1.30:20002",
      "detail": "andra",
      "seen": "2026-03-01 10:06"
    },
    "swedbankpay:192.168.1.31": {
      "kind": "swedbankpay",
      "address": "192.168.1.31",
      "detail": "POIID P1",
      "seen": "2026-03-01 09:06"
    }
  }
})");
    EXPECT_EQ(sightings::load(file).front()["detail"], "andra");
}

TEST(card_terminal_sightings, nothing_is_written_before_the_path_and_only_the_first_path_counts) {
    StoppedClock clock;
    TempDir dir;
    sightings::record("nets", "a", "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    sightings::set_path(dir.path() / "first.json");
    sightings::set_path(dir.path() / "second.json");
    sightings::record("nets", "a", "\"quoted\" \xFF");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "second.json"));
    const Json written = read_json(dir.path() / "first.json");
    EXPECT_EQ(written["sightings"]["nets:a"]["detail"], "\"quoted\" \xEF\xBF\xBD");
    // Only the file itself is left: the write went through a temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
              1);
}

TEST(card_terminal_sightings, a_broken_file_is_replaced_by_the_new_sighting) {
    StoppedClock clock;
    TempDir dir;
    const auto file = dir.write("card_terminals_seen.json", R"({"sightings": {"nets:old": )");
    sightings::set_path(file);
    sightings::record("nets", "new", "d");
    EXPECT_EQ(read_json(file), Json::parse(R"({"sightings":{"nets:new":{"kind":"nets","address":"new","detail":"d",)"
                                           R"("seen":"2026-03-01 09:05"}}})"));
}

TEST(card_terminal_sightings, a_file_in_a_missing_folder_is_not_written_and_nothing_fails) {
    StoppedClock clock;
    TempDir dir;
    sightings::set_path(dir.path() / "missing" / "card_terminals_seen.json");
    sightings::record("nets", "a", "");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST(card_terminal_sightings, four_threads_recording_at_once_lose_nothing) {
    TempDir dir;
    const auto file = dir.path() / "card_terminals_seen.json";
    sightings::set_path(file);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 16; ++i) sightings::record("nets", std::to_string(t) + "." + std::to_string(i), "");
        });
    }
    for (auto& thread : threads) thread.join();
    const Json written = read_json(file);
    EXPECT_EQ(written["sightings"].size(), 64u);
    EXPECT_EQ(sightings::load_map(file).size(), 64u);
}

// Every connection comes from a port of its own: the terminal is known by
// its address, so reconnecting keeps one sighting.
TEST(card_terminal_sightings, a_nets_terminal_connecting_again_keeps_one_sighting) {
    StoppedClock clock;
    TempDir dir;
    const auto file = dir.path() / "card_terminals_seen.json";
    sightings::set_path(file);
    auto started = tovarn::nets_terminal::TerminalLink::start("127.0.0.1:0", 20, [](const std::optional<std::string>&) {});
    ASSERT_TRUE(started) << started.error();
    auto link = std::move(started).value();
    for (int i = 0; i < 5; ++i) {
        const auto peer = testing_support::connect_loopback(link.port());
        ASSERT_TRUE(peer);
        for (int wait = 0; wait < 1000 && sightings::load_map(file).empty(); ++wait) std::this_thread::sleep_for(10ms);
    }
    link.stop();
    EXPECT_EQ(read_json(file), Json::parse(R"({"sightings":{"nets:127.0.0.1":{"kind":"nets","address":"127.0.0.1",)"
                                           R"("detail":"ansluten till kassan","seen":"2026-03-01 09:05"}}})"));
}

// However many peers call, the file keeps the 64 terminals seen last, each
// record's texts cut short.
TEST(card_terminal_sightings, the_file_keeps_the_terminals_seen_last_and_bounded_texts) {
    StoppedClock clock;
    TempDir dir;
    // A file grown before the bound: thousands of sightings, all old.
    std::string flooded = R"({"sightings": {)";
    for (int i = 0; i < 3000; ++i) {
        const std::string address = "10.0.0.1:" + std::to_string(20000 + i);
        if (i > 0) flooded += ",";
        flooded += R"("nets:)" + address + R"(": {"kind": "nets", "address": ")" + address +
                   R"(", "detail": "x", "seen": "2026-02-01 08:00"})";
    }
    const auto file = dir.write("card_terminals_seen.json", flooded + "}}");
    sightings::set_path(file);

    for (int i = 0; i < 100; ++i) {
        clock.now = clock.now.load() + 1min;
        sightings::record("swedbankpay", "192.0.2." + std::to_string(i) + ":11000", "skickar till kassan");
    }
    const Json seen = sightings::load_map(file);
    ASSERT_EQ(seen.size(), sightings::kMaxTerminals);
    EXPECT_EQ(seen.begin().key(), "swedbankpay:192.0.2.36:11000");
    EXPECT_TRUE(seen.contains("swedbankpay:192.0.2.99:11000"));

    const std::string huge(100000, 'A');
    clock.now = clock.now.load() + 1min;
    sightings::record(huge, huge, huge + "Ä");
    const Json last = sightings::load(file).front();
    for (const char* field : {"kind", "address", "detail"}) {
        EXPECT_EQ(last[field].get<std::string>().size(), sightings::kMaxFieldCharacters) << field;
    }
    EXPECT_LT(std::filesystem::file_size(file), 64u * 1024u);
}

TEST(card_terminal_sightings, load_lists_the_newest_first_and_reads_what_it_cannot_as_empty) {
    TempDir dir;
    const auto file = dir.write("seen.json", R"({"sightings": {
        "nets:a": {"kind": "nets", "address": "a", "seen": "2026-03-01 09:05"},
        "nets:b": {"kind": "nets", "address": "b"},
        "nets:c": {"kind": "nets", "address": "c", "seen": "2026-03-02 08:00"},
        "nets:d": {"kind": "nets", "address": "d", "seen": 5},
        "nets:e": 7}})");
    std::vector<std::string> order;
    for (const Json& s : sightings::load(file)) order.push_back(s.is_object() ? s["address"].get<std::string>() : s.dump());
    EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "b", "d", "7"}));
    EXPECT_EQ(sightings::load_map(file).begin().key(), "nets:a");

    for (const std::string text : {"", "not json", "[]", R"({"sightings": []})", R"({"other": {}})"}) {
        const auto broken = dir.write("broken.json", text);
        EXPECT_TRUE(sightings::load(broken).empty()) << text;
        EXPECT_EQ(sightings::load_map(broken), Json::object()) << text;
    }
    EXPECT_TRUE(sightings::load(dir.path() / "missing.json").empty());
}

}  // namespace
