#include "base/src/peer_slots.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Refusal = base::PeerSlots::Refusal;

// Connections by name ("a1" is the first of address "a"), each waiting on its
// peer or being answered, and the names of those ended. Unless told
// otherwise each comes well after the one before, past the time a new
// connection has to send its head.
class Server {
  public:
    explicit Server(base::PeerSlots::Limits limits) : slots(limits) {}

    // Whether the connection got a place; `peer` is its address when not its name's first letter.
    bool connect(const std::string& name, bool waiting, std::chrono::milliseconds after = 10s,
                 std::string peer = {}) {
        return admit(name, waiting, after, std::move(peer)).ok();
    }
    base::Result<std::uint64_t, Refusal> admit(const std::string& name, bool waiting,
                                               std::chrono::milliseconds after = 10s, std::string peer = {},
                                               bool unshared = false) {
        now += after;
        waits[name] = waiting;
        auto id = slots.admit({peer.empty() ? name.substr(0, 1) : peer, [this, name] { return waits[name]; },
                               [this, name] { ended.push_back(name); }, unshared},
                              now);
        if (id) ids[name] = *id;
        return id;
    }
    void close(const std::string& name) { slots.release(ids.at(name)); }

    base::PeerSlots slots;
    std::chrono::steady_clock::time_point now;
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

// A burst of connections has not sent its heads yet: none of it is ended
// for room until it has had the time to send one.
TEST(hostile_network_slots, ANewConnectionIsNotEndedForRoomBeforeItHadTimeToSendItsHead) {
    Server server({.total = 8, .per_peer = 2, .grace = 2s});
    ASSERT_TRUE(server.connect("a1", true));
    ASSERT_TRUE(server.connect("a2", true, 100ms));
    const auto refused = server.admit("a3", true, 1s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Refusal::Share);
    EXPECT_TRUE(server.ended.empty()) << server.ended.front();
    // a1 has had its time now and still waits on its peer: it makes room.
    EXPECT_TRUE(server.connect("a4", true, 1500ms));
    EXPECT_EQ(server.ended, (std::vector<std::string>{"a1"}));
}

// What a refused connection may do depends on why: beyond its address's
// share it is turned away; a full server is worth waiting for only to
// this machine's callers and to a peer held to no share.
TEST(hostile_network_slots, ARefusalSaysWhetherTheShareOrTheServerIsFull) {
    Server server({.total = 3, .per_peer = 2});
    ASSERT_TRUE(server.connect("a1", false, 10s, "192.0.2.7"));
    ASSERT_TRUE(server.connect("a2", false, 10s, "192.0.2.7"));
    const auto beyond_share = server.admit("a3", true, 10s, "192.0.2.7");
    ASSERT_FALSE(beyond_share);
    EXPECT_EQ(beyond_share.error(), Refusal::Share);
    ASSERT_TRUE(server.connect("b1", false, 10s, "192.0.2.8"));
    const auto full = server.admit("c1", true, 10s, "192.0.2.9");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error(), Refusal::Full);
}

// The device a server exists for (the card terminal) sends as much as it
// needs: held to no share, but never into this machine's reserve.
TEST(hostile_network_slots, AnUnsharedPeerTakesAnyPlaceButThisMachinesReserve) {
    Server server({.total = 6, .per_peer = 1, .reserve = 2});
    for (const char* name : {"t1", "t2", "t3", "t4"}) {
        EXPECT_TRUE(server.admit(name, false, 10ms, "192.0.2.7", true)) << name;
    }
    const auto fifth = server.admit("t5", false, 10ms, "192.0.2.7", true);
    ASSERT_FALSE(fifth);
    EXPECT_EQ(fifth.error(), Refusal::Full);
    EXPECT_TRUE(server.connect("o1", false, 10ms, "127.0.0.1"));
    EXPECT_TRUE(server.connect("o2", false, 10ms, "::1"));
    EXPECT_TRUE(server.ended.empty());
}

// Other machines may hold every place the terminal may take with requests
// that are being read or answered, however new: the terminal's next message
// ends one of theirs, of the address that holds the most, never one of this
// machine's or one of its own.
TEST(hostile_network_slots, AnUnsharedPeerEndsAnotherMachinesConnectionWhateverItIsDoing) {
    Server server({.total = 6, .per_peer = 2, .reserve = 2});
    for (const char* name : {"a1", "b1", "b2"}) ASSERT_TRUE(server.connect(name, false, 10ms));
    ASSERT_TRUE(server.admit("t1", false, 10ms, "192.0.2.7", true));
    ASSERT_TRUE(server.connect("o1", false, 10ms, "127.0.0.1"));
    EXPECT_TRUE(server.admit("t2", false, 10ms, "192.0.2.7", true));
    EXPECT_EQ(server.ended, (std::vector<std::string>{"b1"}));
    EXPECT_TRUE(server.admit("t3", false, 10ms, "192.0.2.7", true));
    EXPECT_TRUE(server.admit("t4", false, 10ms, "192.0.2.7", true));
    EXPECT_EQ(server.ended, (std::vector<std::string>{"b1", "a1", "b2"}));
    // Only its own and this machine's are left: it waits for a place.
    const auto fifth = server.admit("t5", false, 10ms, "192.0.2.7", true);
    ASSERT_FALSE(fifth);
    EXPECT_EQ(fifth.error(), Refusal::Full);
    EXPECT_EQ(server.ended.size(), 3u);
}

// Other machines, however many addresses they use, leave this machine its
// reserve; this machine may take every place.
TEST(hostile_network_slots, OtherMachinesNeverTakeThisMachinesReserve) {
    Server server({.total = 6, .per_peer = 2, .reserve = 2});
    for (const char* name : {"a1", "a2", "b1", "b2"}) ASSERT_TRUE(server.connect(name, false));
    for (const char* name : {"c1", "d1"}) {
        const auto refused = server.admit(name, false);
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error(), Refusal::Full) << name;
    }
    EXPECT_TRUE(server.connect("o1", false, 10s, "127.0.0.1"));
    EXPECT_TRUE(server.connect("o2", false, 10s, "127.0.0.1"));
    EXPECT_EQ(server.slots.size(), 6u);
    // Room for another machine is made among the other machines' waiting
    // ones, never by ending one of this machine's.
    server.waits["o1"] = true;
    server.waits["b2"] = true;
    EXPECT_TRUE(server.connect("c2", false));
    EXPECT_EQ(server.ended, (std::vector<std::string>{"b2"}));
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
