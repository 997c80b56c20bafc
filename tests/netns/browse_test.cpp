#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "discovery/src/discovery.hpp"
#include "tests/support/child_process.hpp"
#include "tests/netns/netns_env.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;

const nlohmann::ordered_json* find_kind(const nlohmann::ordered_json& listing, std::string_view kind) {
    for (const auto& s : listing["services"]) {
        if (s["kind"] == kind) return &s;
    }
    return nullptr;
}

std::size_t count_kind(const nlohmann::ordered_json& listing, std::string_view kind) {
    std::size_t n = 0;
    for (const auto& s : listing["services"]) n += s["kind"] == kind ? 1 : 0;
    return n;
}

TEST(netns_browse, lists_a_till_and_one_a4_printer_and_forgets_the_printer_after_its_goodbyes) {
    auto discovery = discovery::Discovery::start();

    const nlohmann::json services = {
        {{"type", "_vexo-kassa._tcp.local"},
         {"instance", "kassa9-8090"},
         {"host", "kassa9.local"},
         {"port", 8090},
         {"txt", {{"version", "0.1.0"}, {"ws_port", "8091"}}},
         {"address", "198.18.5.3"}},
        {{"type", "_pdl-datastream._tcp.local"},
         {"instance", "Laser"},
         {"host", "laser.local"},
         {"port", 9100},
         {"txt", {{"ty", "Laser"}}},
         {"address", "198.18.5.3"}},
        {{"type", "_ipp._tcp.local"},
         {"instance", "Laser"},
         {"host", "laser.local"},
         {"port", 631},
         {"txt", {{"rp", "ipp/print"}}},
         {"address", "198.18.5.3"}},
    };
    ChildProcess peer(netns_test::peer_js({"publish", services.dump()}));
    ASSERT_EQ(peer.read_line(10s), "ready");

    nlohmann::ordered_json listing;
    const auto complete = netns_test::eventually("the peer's kassa and a4-skrivare with both URLs", [&] {
        listing = discovery.to_json();
        const auto* a4 = find_kind(listing, "a4-skrivare");
        return find_kind(listing, "kassa") && a4 && (*a4)["details"].contains("ipp_url") &&
               (*a4)["details"].contains("raw_url");
    });
    ASSERT_TRUE(complete) << listing.dump(2);
    EXPECT_EQ(count_kind(listing, "a4-skrivare"), 1u) << listing.dump(2);
    EXPECT_EQ(count_kind(listing, "natverksskrivare"), 0u) << listing.dump(2);
    const auto& kassa = *find_kind(listing, "kassa");
    EXPECT_EQ(kassa["name"], "kassa9-8090");
    EXPECT_EQ(kassa["url"], "http://198.18.5.3:8090");
    EXPECT_EQ(kassa["details"]["ws_port"], "8091");
    const auto& a4 = *find_kind(listing, "a4-skrivare");
    EXPECT_EQ(a4["details"]["ipp_url"], "ipp://198.18.5.3:631/ipp/print");
    EXPECT_EQ(a4["details"]["raw_url"], "198.18.5.3:9100");
    EXPECT_EQ(a4["url"], "ipp://198.18.5.3:631/ipp/print");
    EXPECT_EQ(a4["port"], 631);
    EXPECT_TRUE(listing["errors"].empty()) << listing.dump(2);

    peer.write("goodbye Laser._pdl-datastream._tcp.local\n");
    EXPECT_EQ(peer.read_line(10s), "gone Laser._pdl-datastream._tcp.local");
    peer.write("goodbye Laser._ipp._tcp.local\n");
    EXPECT_EQ(peer.read_line(10s), "gone Laser._ipp._tcp.local");
    const auto forgotten = netns_test::eventually("the a4-skrivare to be forgotten", [&] {
        listing = discovery.to_json();
        return find_kind(listing, "a4-skrivare") == nullptr;
    });
    EXPECT_TRUE(forgotten) << listing.dump(2);
    EXPECT_NE(find_kind(listing, "kassa"), nullptr);
}

}  // namespace
