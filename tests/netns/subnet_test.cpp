#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "discovery/src/discovery.hpp"
#include "discovery/src/local_ipv4.hpp"
#include "discovery/src/subnet_scan.hpp"
#include "tests/support/child_process.hpp"
#include "tests/netns/netns_env.hpp"

namespace {

using namespace std::chrono_literals;
using discovery::Ipv4;
using testing_support::ChildProcess;

constexpr std::uint16_t port = 11000;

int listen_on(Ipv4 address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address.to_uint());
    a.sin_port = htons(port);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 16), 0);
    return fd;
}

TEST(netns_subnet, finds_the_peer_listeners_in_order_and_not_itself) {
    const Ipv4 own{{198, 18, 5, 17}}, low{{198, 18, 5, 3}}, high{{198, 18, 5, 200}};
    ASSERT_EQ(discovery::local_ipv4(), own);
    ASSERT_EQ(own.to_string(), netns_test::own_address());

    const int own_listener = listen_on(own);
    const auto peer_listener = [](const Ipv4& a) {
        return netns_test::in_peer(
            {"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=" + a.to_string() + ",reuseaddr,fork",
             "EXEC:/bin/true"});
    };
    ChildProcess at_high(peer_listener(high));
    ChildProcess at_low(peer_listener(low));
    ASSERT_TRUE(netns_test::eventually("both peers' listeners to accept", [&] {
        return discovery::probe_host(low, port, 200ms) && discovery::probe_host(high, port, 200ms);
    }));

    EXPECT_EQ(discovery::scan_local_subnet(port, 400ms), (std::vector<Ipv4>{low, high}));
    ::close(own_listener);
}

// In a namespace with only lo there is no own address: nothing is probed, and
// mDNS cannot start while terminals are still heard.
TEST(netns_lo_only, no_own_address_no_scan_and_no_mdns) {
    EXPECT_EQ(discovery::local_ipv4(), std::nullopt);
    EXPECT_TRUE(discovery::scan_local_subnet(port, 400ms).empty());

    auto discovery = discovery::Discovery::start();
    const auto errors = discovery.snapshot().errors;
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("mDNS: ")) << errors[0];

    const std::string datagram =
        R"({"WORLDLINE_TERMINAL":{"t":{"ipAddress":"127.0.0.9","protocolType":"EcrRestApi","terminalId":"lo"}}})";
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(8000);
    ASSERT_EQ(
        ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
        static_cast<ssize_t>(datagram.size()));
    ::close(fd);
    std::vector<discovery::Found> services;
    ASSERT_TRUE(netns_test::eventually("a service in the listing", [&] {
        services = discovery.snapshot().services;
        return !services.empty();
    }));
    EXPECT_EQ(services.at(0).kind, "worldline");
}

}  // namespace
