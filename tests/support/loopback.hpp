#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "src/tcp.hpp"

namespace testing_support {

// A client connection to 127.0.0.1:port, or an empty socket. With `from`
// (an address on lo: another loopback address, or another machine's address
// in a namespace of the test's own, own_netns.hpp), it comes from there.
inline tovarn::tcp::Socket connect_loopback(std::uint16_t port, const char* from = nullptr) {
    tovarn::tcp::Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (from != nullptr) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
            ::bind(s.fd(), reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
            return {};
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return {};
    return s;
}

// Whether the socket became ready for `events` before the deadline (a failed
// poll counts as ready, so that the send or receive after it reports it).
inline bool ready_before(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        return ready != 0;
    }
}

// Sends every byte it can (a peer that closes early just stops it). A peer
// that takes nothing more until the deadline fails the test.
inline void send_all(int fd, std::string_view bytes, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!bytes.empty()) {
        if (!ready_before(fd, POLLOUT, deadline)) {
            ADD_FAILURE() << "waited " << limit.count() << " ms for the peer to take " << bytes.size()
                          << " more bytes";
            return;
        }
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Everything the peer sends until it closes (a reset ends it too). A peer
// that has not closed by the deadline fails the test.
inline std::string read_to_end(int fd, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::string out;
    char buffer[8192];
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (!ready_before(fd, POLLIN, deadline)) {
            ADD_FAILURE() << "waited " << limit.count() << " ms for the peer to close the connection; it sent: "
                          << out;
            return out;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// How many of `clients` the server closed before sending `answer_size` bytes:
// each is read to its end (all share the one deadline); one closed early
// gives what the buffers held, one served in full its whole answer.
inline std::size_t closed_short(const std::vector<tovarn::tcp::Socket>& clients, std::size_t answer_size,
                                std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t short_ones = 0;
    std::string chunk(1 << 20, '\0');
    for (const auto& client : clients) {
        std::size_t received = 0;
        while (ready_before(client.fd(), POLLIN, deadline)) {
            const ssize_t n = ::recv(client.fd(), chunk.data(), chunk.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            received += static_cast<std::size_t>(n);
        }
        if (received < answer_size) ++short_ones;
    }
    return short_ones;
}

// One raw exchange: the request bytes, then (when asked) the end of sending,
// then the whole answer.
inline std::string exchange(std::uint16_t port, std::string_view request, bool end_sending = false) {
    auto s = connect_loopback(port);
    if (!s) return "<no connection>";
    send_all(s.fd(), request);
    if (end_sending) ::shutdown(s.fd(), SHUT_WR);
    return read_to_end(s.fd());
}

}  // namespace testing_support
