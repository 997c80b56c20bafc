#include "base/src/peer_address.hpp"

#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "base/src/peer_slots.hpp"

namespace {

// The addresses of this machine's interfaces other than loopback, as inet_ntop writes them.
std::vector<std::string> network_addresses() {
    std::vector<std::string> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return found;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr) continue;
        std::array<char, INET6_ADDRSTRLEN> text{};
        const char* written = nullptr;
        if (i->ifa_addr->sa_family == AF_INET) {
            written = ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr,
                                  text.data(), text.size());
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            written = ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr,
                                  text.data(), text.size());
        }
        if (written != nullptr && !base::peer_address::is_this_machine(written)) found.emplace_back(written);
    }
    ::freeifaddrs(list);
    return found;
}

// Who a server takes for a caller on this machine: loopback only, in every
// form a socket reports it. The accept loops' shares ask the same rule.
TEST(peer_address, OnlyLoopbackCallersAreOnThisMachine) {
    std::vector<std::pair<std::string, bool>> rows = {
        {"127.0.0.1", true},
        {"127.0.0.2", true},
        {"127.255.255.254", true},
        {"::1", true},
        {"[::1]", true},
        {"::ffff:127.0.0.1", true},
        {"::ffff:127.0.0.2", true},
        {"::ffff:10.0.0.1", false},
        {"126.255.255.255", false},
        {"128.0.0.1", false},
        {"0.0.0.0", false},
        {"::", false},
        {"::2", false},
        {"::127.0.0.1", false},  // the old IPv4-compatible form: no dual-stack socket gives it
        {"192.0.2.7", false},    // another machine
        {"2001:db8::7", false},
        {"fe80::1%lo", false},
        {"localhost", false},  // a name is no address a socket gives
        {"127.0.0.1x", false},
        {"127.", false},
        {"", false},
        {"no address", false},
    };
    // This machine's own addresses on its networks: a caller from there is held
    // to the network's rules (a port forward or proxy may pass others on).
    const auto own = network_addresses();
    for (const auto& address : own) rows.emplace_back(address, false);
    std::cout << own.size() << " network addresses of this machine in the table\n";

    for (const auto& [address, this_machine] : rows) {
        EXPECT_EQ(base::peer_address::is_this_machine(address), this_machine) << address;
        EXPECT_EQ(base::PeerSlots::is_own(address), this_machine) << "the shares of " << address;
    }
}

// A peer's address is compared with a configured one, or with this machine,
// in one form: a dual-stack listener sees the IPv4 card terminal at
// 198.18.7.2 as ::ffff:198.18.7.2, and it is still the terminal.
TEST(peer_address, APeerIsComparedWithAConfiguredAddressInOneForm) {
    const std::pair<const char*, const char*> plain[] = {
        {"198.18.7.2", "198.18.7.2"},
        {"::ffff:198.18.7.2", "198.18.7.2"},
        {"[::ffff:198.18.7.2]", "198.18.7.2"},
        {"::FFFF:C612:0702", "198.18.7.2"},
        {"2001:DB8:0:0::7", "2001:db8::7"},
        {"[::1]", "::1"},
        {"fe80::1%eth0", "fe80::1"},
        {"till.example", "till.example"},  // a name is kept as given
    };
    for (const auto& [address, form] : plain) EXPECT_EQ(base::peer_address::plain_form(address), form) << address;

    const std::vector<std::string> configured = {"198.18.7.2", "[2001:db8::7]", "till.example"};
    const std::pair<const char*, bool> rows[] = {
        {"198.18.7.2", true},         {"::ffff:198.18.7.2", true}, {"2001:db8::7", true},
        {"::ffff:198.18.7.3", false}, {"198.18.7.20", false},      {"2001:db8::8", false},
        {"", false},
    };
    for (const auto& [peer, among] : rows) EXPECT_EQ(base::peer_address::is_among(peer, configured), among) << peer;
}

TEST(peer_address, AnIPv6AddressCountsWithItsWhole64Network) {
    const std::pair<const char*, const char*> counted[] = {
        {"198.18.5.3", "198.18.5.3"},
        {"::ffff:198.18.5.3", "198.18.5.3"},
        {"2001:db8:0:1::7", "2001:db8:0:1::/64"},
        {"2001:db8:0:1:ffff:ffff:ffff:ffff", "2001:db8:0:1::/64"},
        {"[2001:db8:0:1::7]", "2001:db8:0:1::/64"},
        {"fe80::1%eth0", "fe80::/64"},
        {"::1", "::1"},
        {"no address", "no address"},
    };
    for (const auto& [address, as] : counted)
        EXPECT_EQ(base::peer_address::counted_as(address), as) << address;
}

}  // namespace
