#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "discovery/src/subnet_scan.hpp"

namespace {

using namespace discovery;
using namespace std::chrono_literals;

TEST(discovery_subnet_scan, probes_the_own_slash_24_without_the_own_address) {
    const auto candidates = subnet_candidates(Ipv4{{198, 18, 5, 17}});
    ASSERT_EQ(candidates.size(), 253u);
    EXPECT_EQ(candidates.front(), (Ipv4{{198, 18, 5, 1}}));
    EXPECT_EQ(candidates.back(), (Ipv4{{198, 18, 5, 254}}));
    EXPECT_EQ(std::count(candidates.begin(), candidates.end(), Ipv4{{198, 18, 5, 17}}), 0);
    EXPECT_TRUE(std::is_sorted(candidates.begin(), candidates.end()));
}

// A listening TCP socket on 127.0.0.1 and a free port.
struct Listener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;
    Listener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
        EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length), 0);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
};

TEST(discovery_subnet_scan, a_probe_finds_a_listener_and_not_a_closed_port) {
    const Ipv4 loopback{{127, 0, 0, 1}};
    std::uint16_t closed_port = 0;
    {
        Listener l;
        EXPECT_EQ(probe_host(loopback, l.port, 400ms), loopback);
        closed_port = l.port;
    }
    EXPECT_EQ(probe_host(loopback, closed_port, 400ms), std::nullopt);
}

}  // namespace
