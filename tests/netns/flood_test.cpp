// 5,000 made-up announcements from a machine on the shop's network once
// filled the setup program's list of services, and a printer service started
// after them never appeared in it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "discovery/src/discovery.hpp"
#include "discovery/src/service_browser.hpp"
#include "tests/netns/netns_env.hpp"
#include "tests/support/child_process.hpp"

namespace flood_test {

using namespace std::chrono_literals;
using testing_support::ChildProcess;

std::size_t listed(const nlohmann::ordered_json& listing, std::string_view name) {
    std::size_t n = 0;
    for (const auto& s : listing["services"]) n += s["kind"] == "pellico" && s["name"] == name ? 1 : 0;
    return n;
}

TEST(netns_flood, a_printer_service_started_after_a_flood_is_listed) {
    auto discovery = discovery::Discovery::start();
    ChildProcess flood(netns_test::peer_js({"flood", "_vexo-printer._tcp.local", "5000", "198.18.5.3"}));
    ASSERT_EQ(flood.read_line(120s), "flooded");
    nlohmann::ordered_json listing;
    ASSERT_TRUE(netns_test::eventually("the flood to be listed", [&] {
        listing = discovery.to_json();
        return listing["services"].size() >= discovery::ServiceBrowser::max_per_sender;
    })) << listing["services"].size();

    const nlohmann::json printer = netns_test::published_printer_service();
    ChildProcess peer(netns_test::peer_js({"publish", printer.dump()}));
    ASSERT_EQ(peer.read_line(10s), "ready");
    EXPECT_TRUE(netns_test::eventually("the printer service to be listed",
                                       [&] {
                                           listing = discovery.to_json();
                                           return listed(listing, "kvitto-8080") == 1;
                                       }))
        << listing["services"].size() << " services listed";
    // The flooding machine holds no more than its share.
    EXPECT_LE(listing["services"].size(), discovery::ServiceBrowser::max_per_sender);
}

}  // namespace flood_test
