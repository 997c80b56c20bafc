#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "base/src/connect_within.hpp"
#include "base/src/unique_fd.hpp"

namespace {

using namespace std::chrono_literals;

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// A socket listening on 127.0.0.1 that never accepts, with room for one
// waiting connection.
struct Listener {
    base::UniqueFd socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port = 0;
    Listener() {
        sockaddr_in a = loopback(0);
        socklen_t length = sizeof a;
        EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(socket.get(), 0), 0);
        EXPECT_EQ(::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&a), &length), 0);
        port = ntohs(a.sin_port);
    }
};

int connect_to(std::uint16_t port, std::chrono::milliseconds limit, base::UniqueFd& socket) {
    socket = base::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const sockaddr_in to = loopback(port);
    return base::connect_within(socket.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to, limit);
}

TEST(connect_within, tells_a_connection_a_refusal_and_a_time_out_apart) {
    std::uint16_t closed_port = 0;
    {
        const Listener listener;
        closed_port = listener.port;
        base::UniqueFd first, waiting;
        EXPECT_EQ(connect_to(listener.port, 2s, first), 0);
        // The listener's queue is full: the system drops the next handshake,
        // so this one waits until the limit.
        EXPECT_EQ(connect_to(listener.port, 200ms, waiting), ETIMEDOUT);
    }
    base::UniqueFd refused;
    EXPECT_EQ(connect_to(closed_port, 2s, refused), ECONNREFUSED);
}

}  // namespace
