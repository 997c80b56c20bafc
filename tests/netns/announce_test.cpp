#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "discovery/src/announce.hpp"
#include "tests/support/child_process.hpp"
#include "tests/netns/netns_env.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;

std::vector<nlohmann::json> records_until(ChildProcess& peer,
                                          const std::function<bool(const nlohmann::json&)>& stop) {
    std::vector<nlohmann::json> records;
    while (auto line = peer.read_line(10s)) {
        records.push_back(nlohmann::json::parse(*line));
        if (stop(records.back())) break;
    }
    return records;
}

bool has(const std::vector<nlohmann::json>& records, const nlohmann::json& expected) {
    for (const auto& r : records) {
        bool all = true;
        for (const auto& [key, value] : expected.items()) all = all && r.contains(key) && r[key] == value;
        if (all) return true;
    }
    return false;
}

TEST(netns_announce, the_peer_sees_the_till_with_its_port_txt_and_address_and_its_goodbye) {
    ::setenv("COMPUTERNAME", "kassa1", 1);
    auto announced = discovery::announce("_vexo-kassa._tcp.local.", "0.0.0.0:8090",
                                         {{"version", "0.1.0"}, {"ws_port", "8091"}});
    ASSERT_TRUE(announced.ok()) << announced.error().message;
    ASSERT_TRUE(announced->has_value());

    ChildProcess peer(netns_test::peer_js({"query", "_vexo-kassa._tcp.local", "20000"}));
    ASSERT_TRUE(peer.started());
    const auto records = records_until(peer, [](const nlohmann::json& r) { return r["type"] == "A"; });
    EXPECT_TRUE(has(records, {{"type", "PTR"},
                              {"name", "_vexo-kassa._tcp.local"},
                              {"data", "kassa1-8090._vexo-kassa._tcp.local"}}));
    EXPECT_TRUE(has(
        records, {{"type", "SRV"},
                  {"name", "kassa1-8090._vexo-kassa._tcp.local"},
                  {"data", {{"port", 8090}, {"target", "kassa1.local"}, {"priority", 0}, {"weight", 0}}}}));
    EXPECT_TRUE(has(records, {{"type", "TXT"}, {"data", {"version=0.1.0", "ws_port=8091"}}}));
    EXPECT_TRUE(has(records, {{"type", "A"}, {"name", "kassa1.local"}, {"data", netns_test::own_address()}}));

    announced->reset();  // says goodbye
    const auto after =
        records_until(peer, [](const nlohmann::json& r) { return r["type"] == "PTR" && r["ttl"] == 0; });
    EXPECT_TRUE(has(after, {{"type", "PTR"}, {"ttl", 0}, {"data", "kassa1-8090._vexo-kassa._tcp.local"}}));
}

TEST(netns_announce, a_loopback_server_gets_no_answer) {
    ::setenv("COMPUTERNAME", "kassa1", 1);
    auto announced = discovery::announce("_vexo-kassa._tcp.local.", "127.0.0.1:8090", {{"version", "0.1.0"}});
    ASSERT_TRUE(announced.ok());
    EXPECT_FALSE(announced->has_value());

    ChildProcess peer(netns_test::peer_js({"query", "_vexo-kassa._tcp.local", "2000"}));
    ASSERT_TRUE(peer.started());
    const auto line = peer.read_line(10s);
    EXPECT_FALSE(line) << *line;
    EXPECT_EQ(peer.wait(), 0);
}

}  // namespace
