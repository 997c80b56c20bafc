#include "base/src/peer_slots.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Connections by name ("a1" is the first of address "a"), each waiting on its
// peer or being answered, and the names of those ended.
class Server {
  public:
    explicit Server(base::PeerSlots::Limits limits) : slots(limits) {}

    // Whether the connection got a place.
    bool connect(const std::string& name, bool waiting) {
        waits[name] = waiting;
        const auto id = slots.admit({name.substr(0, 1), [this, name] { return waits[name]; },
                                     [this, name] { ended.push_back(name); }});
        if (id) ids[name] = *id;
        return id.has_value();
    }
    void close(const std::string& name) { slots.release(ids.at(name)); }

    base::PeerSlots slots;
    std::map<std::string, bool> waits;
    std::map<std::string, std::uint64_t> ids;
    std::vector<std::string> ended;
};

TEST(hostile_network_slots, OneAddressTakesOnlyItsShareAndEndsItsOwnWaitingOnesForMore) {
    Server server({.total = 8, .per_peer = 3});
    EXPECT_TRUE(server.connect("a1", true));
    EXPECT_TRUE(server.connect("a2", false));
    EXPECT_TRUE(server.connect("a3", true));
    EXPECT_TRUE(server.connect("b1", true));
    // The fourth of address a ends a's longest waiting one, not b's.
    EXPECT_TRUE(server.connect("a4", true));
    EXPECT_EQ(server.ended, (std::vector<std::string>{"a1"}));
    EXPECT_TRUE(server.connect("a5", false));
    EXPECT_EQ(server.ended, (std::vector<std::string>{"a1", "a3"}));
    // Every one of a's is being answered: the next of a is turned away.
    server.waits["a4"] = false;
    EXPECT_FALSE(server.connect("a6", true));
    EXPECT_EQ(server.slots.size(), 4u);
    // A released place is a's again.
    server.close("a2");
    EXPECT_TRUE(server.connect("a7", true));
}

TEST(hostile_network_slots, AFullServerEndsAWaitingOneOfTheAddressThatHoldsMost) {
    Server server({.total = 5, .per_peer = 4});
    for (const char* name : {"a1", "a2", "a3", "b1", "b2"}) ASSERT_TRUE(server.connect(name, true));
    EXPECT_TRUE(server.connect("c1", true));
    EXPECT_EQ(server.ended, (std::vector<std::string>{"a1"}));
    // a and b hold two each: the longest waiting of them goes.
    EXPECT_TRUE(server.connect("c2", true));
    EXPECT_EQ(server.ended, (std::vector<std::string>{"a1", "a2"}));
    // Nobody waits: the newcomer is turned away and nobody is ended.
    for (auto& [name, waiting] : server.waits) waiting = false;
    EXPECT_FALSE(server.connect("d1", true));
    EXPECT_EQ(server.ended.size(), 2u);
    EXPECT_EQ(server.slots.size(), 5u);
    // Releasing an ended one again changes nothing.
    server.close("a1");
    EXPECT_EQ(server.slots.size(), 5u);
}

TEST(hostile_network_slots, ThisMachinesLoopbackAddressIsHeldToNoShare) {
    base::PeerSlots slots({.total = 4, .per_peer = 1});
    for (const char* peer : {"127.0.0.1", "::1", "::ffff:127.0.0.1", "127.0.0.1"}) {
        EXPECT_TRUE(slots.admit({peer, [] { return false; }, [] {}})) << peer;
    }
    base::PeerSlots others({.total = 4, .per_peer = 1});
    EXPECT_TRUE(others.admit({"192.0.2.7", [] { return false; }, [] {}}));
    EXPECT_FALSE(others.admit({"192.0.2.7", [] { return false; }, [] {}}));
    EXPECT_TRUE(others.admit({"", [] { return false; }, [] {}}));
    EXPECT_FALSE(others.admit({"", [] { return false; }, [] {}})) << "the unknown addresses count as one";
}

// One machine takes IPv6 addresses from its /64 at will: they hold one share.
TEST(hostile_network_slots, AddressesOfOneIPv6NetworkShareOneShare) {
    base::PeerSlots slots({.total = 8, .per_peer = 1});
    const auto admit = [&](const char* peer) { return slots.admit({peer, [] { return false; }, [] {}}); };
    EXPECT_TRUE(admit("2001:db8:0:1::7"));
    EXPECT_FALSE(admit("2001:db8:0:1::8")) << "the same /64";
    EXPECT_TRUE(admit("2001:db8:0:2::7")) << "the next /64";
    EXPECT_TRUE(admit("::ffff:192.0.2.7"));
    EXPECT_FALSE(admit("192.0.2.7")) << "an IPv4 address carried in IPv6 is that address";
    const auto first = admit("198.18.0.9");
    ASSERT_TRUE(first);
    slots.release(*first);
    EXPECT_TRUE(admit("::ffff:198.18.0.9")) << "the place given back is the address's again";
}

}  // namespace
