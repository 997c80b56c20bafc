#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "discovery/src/discovery.hpp"
#include "tests/netns/netns_env.hpp"
#include "tests/support/child_process.hpp"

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

const nlohmann::ordered_json* find_name(const nlohmann::ordered_json& listing, std::string_view name) {
    for (const auto& s : listing["services"]) {
        if (s["name"] == name) return &s;
    }
    return nullptr;
}

// Two forged packets from another of the peer's addresses once removed a
// program and sent another to the forger's address. Each forgery here comes
// with a made-up service of its own, so that once that one is listed the
// forged records beside it have been applied.
TEST(netns_browse, forged_packets_from_another_address_move_no_program_heard_twice) {
    auto discovery = discovery::Discovery::start();
    const nlohmann::json printer = netns_test::published_printer_service();
    ChildProcess peer(netns_test::peer_js({"publish", printer.dump()}));
    ASSERT_EQ(peer.read_line(10s), "ready");  // announced twice from 198.18.5.3
    nlohmann::ordered_json listing;
    const auto at_its_address = [&] {
        const auto* kvitto = find_name(listing, "kvitto-8080");
        return kvitto != nullptr && (*kvitto)["url"] == "http://198.18.5.3:8080";
    };

    const std::string type = "_vexo-printer._tcp.local";
    const std::string full = "kvitto-8080." + type;
    const auto record = [](std::string name, const char* type, std::uint32_t ttl, nlohmann::json data) {
        return nlohmann::json{{"name", name},
                              {"type", type},
                              {"ttl", ttl},
                              {"flush", type != std::string("PTR")},
                              {"data", data}};
    };
    const auto with_marker = [&](nlohmann::json records, const std::string& marker) {
        records.push_back(record(type, "PTR", 4500, marker + "." + type));
        records.push_back(
            record(marker + "." + type, "SRV", 120, {{"port", 9}, {"target", marker + ".local"}}));
        records.push_back(record(marker + ".local", "A", 120, "198.18.5.200"));
        return records;
    };
    const struct {
        const char* what;
        nlohmann::json records;
    } forgeries[] = {
        {"its goodbye", nlohmann::json::array({record(type, "PTR", 0, full)})},
        {"its pointer, service and address at the forger's address",
         nlohmann::json::array({record(type, "PTR", 4500, full),
                                record(full, "SRV", 120, {{"port", 8080}, {"target", "kvitto.local"}}),
                                record("kvitto.local", "A", 120, "198.18.5.200")})},
    };
    int n = 0;
    for (const auto& forgery : forgeries) {
        const std::string marker = "marker" + std::to_string(++n);
        ASSERT_TRUE(netns_test::eventually("the printer service at its own address", [&] {
            listing = discovery.to_json();
            return at_its_address();
        })) << listing.dump(2);
        ChildProcess forger(
            netns_test::peer_js({"forge", "198.18.5.200", with_marker(forgery.records, marker).dump()}));
        ASSERT_EQ(forger.read_line(10s), "sent") << forgery.what;
        ASSERT_TRUE(netns_test::eventually("the forger's own service to be listed", [&] {
            listing = discovery.to_json();
            return find_name(listing, marker) != nullptr;
        })) << forgery.what;
        EXPECT_TRUE(at_its_address()) << forgery.what << ": the printer service was removed or moved\n"
                                      << listing.dump(2);
    }
}

}  // namespace
