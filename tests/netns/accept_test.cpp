// The till's and the setup program's accept loop, and the card terminal's
// listener on it, with another machine for real: sockets made in the peer
// namespace come from the peer's addresses.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>

#include <gtest/gtest.h>

#include "base/src/unique_fd.hpp"
#include "src/http_accept.hpp"
#include "src/http_util.hpp"
#include "src/swedbankpay_listener.hpp"
#include "src/tcp.hpp"
#include "tests/netns/netns_env.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/swedbankpay_terminal_fake.hpp"

namespace {

using namespace std::chrono_literals;
using tovarn::tcp::Socket;
namespace http_util = tovarn::http_util;

// Runs `work` on a thread inside the peer namespace, so that the sockets it
// makes there come from the peer's addresses.
void from_peer(const std::function<void()>& work) {
    std::thread([&work] {
        const base::UniqueFd ns(::open(("/run/netns/" + netns_test::env("VEXO_PEER_NETNS")).c_str(),
                                       O_RDONLY | O_CLOEXEC));
        if (ns.get() < 0 || ::setns(ns.get(), CLONE_NEWNET) != 0) {
            ADD_FAILURE() << "cannot enter the peer namespace";
            return;
        }
        work();
    }).join();
}

// A listener on every address of ours (of `listen`), and the "host:port" the peer reaches it at.
struct WideListener {
    explicit WideListener(const char* listen = "0.0.0.0:0") : socket(tovarn::tcp::listen(listen).value()) {}
    Socket socket;
    std::uint16_t port = tovarn::tcp::local_port(socket).value();
    std::string from_peer = netns_test::own_address() + ":" + std::to_string(port);
};

// Each request is answered "ok" once its whole body has come.
void answer_whole_requests(const Socket& connection, const std::function<void()>& head_read) {
    http_util::BufferedReader reader(connection.fd(), http_util::kReaderBufferBytes, 20s);
    const auto head = http_util::read_head(reader);
    if (!head) return;
    head_read();
    const auto body = http_util::read_body(reader, head->content_length);
    (void)http_util::write_response(connection.fd(), 200, "text/plain", body ? "ok" : "no body");
}

// Another machine's requests hold their share of the places with bodies that
// do not come; its next ones are answered 503 at once, and this machine's
// request is answered meanwhile.
TEST(netns_accept, requests_beyond_an_address_share_are_turned_away_and_hold_up_nobody) {
    WideListener listener;
    std::jthread loop([&](std::stop_token stop) {
        http_util::accept_loop(listener.socket, {.total = 16}, answer_whole_requests, {}, stop);
    });
    const auto to = tovarn::tcp::resolve(listener.from_peer).value().front();
    std::vector<Socket> trickled;
    from_peer([&] {
        for (int i = 0; i < 10; ++i) {
            auto connection = tovarn::tcp::connect(to, 5s);
            ASSERT_TRUE(connection) << connection.error();
            testing_support::send_all(connection->fd(), "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n");
            trickled.push_back(std::move(connection).value());
        }
    });
    ASSERT_EQ(trickled.size(), 10u);

    const auto local = testing_support::connect_loopback(listener.port);
    ASSERT_TRUE(local);
    testing_support::send_all(local.fd(), "GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(testing_support::read_to_end(local.fd(), 2s).ends_with("\r\n\r\nok"))
        << "this machine waited on another's share";
    // A quarter of the places is the peer's: its first four are served once their bodies come.
    for (std::size_t i = 4; i < trickled.size(); ++i) {
        const std::string answer = testing_support::read_to_end(trickled[i].fd(), 2s);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ")) << "request " << i << ": " << answer;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        testing_support::send_all(trickled[i].fd(), std::string(100, 'x'));
        EXPECT_TRUE(testing_support::read_to_end(trickled[i].fd(), 10s).ends_with("\r\n\r\nok")) << "request " << i;
    }
    loop.request_stop();
}

// The card terminal the till is set up for, at the peer's address, sends a
// burst twice as large as the listener's places: every message is answered
// and shown, also where a listener on every IPv6 address sees the terminal's
// IPv4 address carried in IPv6 (::ffff:198.18.5.3).
TEST(netns_accept, the_configured_terminal_is_held_to_no_share) {
    const std::string peer_addresses = netns_test::env("VEXO_PEER_ADDRESSES");
    const std::string terminal = peer_addresses.substr(0, peer_addresses.find(' '));
    for (const char* listen : {"0.0.0.0:0", "[::]:0"}) {
        SCOPED_TRACE(listen);
        WideListener listener(listen);
        std::atomic<int> shown{0};
        std::jthread loop([&](std::stop_token stop) {
            tovarn::swedbankpay::serve_terminal(listener.socket, [&](const std::optional<std::string>&) { ++shown; },
                                                tovarn::swedbankpay::terminal_hosts("http://" + terminal + ":11000"),
                                                stop);
        });
        std::vector<std::string> messages;
        for (int i = 0; i < 32; ++i) messages.push_back(testing_support::display_message(i));
        std::vector<std::string> answers;
        from_peer([&] { answers = testing_support::send_at_once(listener.from_peer, messages); });
        ASSERT_EQ(answers.size(), messages.size());
        for (int i = 0; i < 32; ++i) {
            const std::string& answer = answers[static_cast<std::size_t>(i)];
            EXPECT_TRUE(testing_support::answers_display_message(answer, i)) << "message " << i << ": " << answer;
        }
        EXPECT_EQ(shown, 32) << "texts of the terminal not shown";
        loop.request_stop();
    }
}

}  // namespace
