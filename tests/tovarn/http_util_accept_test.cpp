#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include "src/http_accept.hpp"
#include "src/http_util.hpp"
#include "src/tcp.hpp"
#include "tests/support/cannot_run.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/own_netns.hpp"

namespace {

namespace http_util = tovarn::http_util;
using tovarn::tcp::Socket;

constexpr std::size_t kSlots = 64;
constexpr auto kReadTimeout = std::chrono::seconds(1);

// A server on 127.0.0.1 with the shared accept loop: each connection gets one
// answer to its head, read within the time-out: "ok", or for GET /big
// `big_answer` bytes.
class Server {
  public:
    explicit Server(std::size_t big_answer = 0)
        : listener_(tovarn::tcp::listen("127.0.0.1:0").value()),
          port_(tovarn::tcp::local_port(listener_).value()),
          loop_([this, big_answer](std::stop_token stop) {
              http_util::accept_loop(
                  listener_, {.total = kSlots},
                  [big_answer](const Socket& connection, const std::function<void()>& head_read) {
                      http_util::BufferedReader reader(connection.fd(), http_util::kReaderBufferBytes, kReadTimeout);
                      const auto head = http_util::read_head(reader);
                      if (!head) return;
                      head_read();
                      const std::string body = head->path == "/big" ? std::string(big_answer, 'x') : "ok";
                      (void)http_util::write_response(connection.fd(), 200, "text/plain", body);
                  },
                  {}, stop);
          }) {}

    std::uint16_t port() const { return port_; }

  private:
    Socket listener_;
    std::uint16_t port_;
    std::jthread loop_;
};

// Whether the peer closed the connection (EOF or reset) before the deadline.
bool closed_by_peer(const Socket& s, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (!testing_support::ready_before(s.fd(), POLLIN, deadline)) return false;
    char byte;
    return ::recv(s.fd(), &byte, 1, 0) <= 0;
}

TEST(http_util_accept, idle_connections_take_no_slot_from_a_request) {
    Server server;
    std::vector<Socket> idle;
    for (std::size_t i = 0; i < kSlots; ++i) {
        idle.push_back(testing_support::connect_loopback(server.port()));
        ASSERT_TRUE(idle.back()) << "connection " << i;
    }
    const std::string answer =
        testing_support::exchange(server.port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nok")) << answer;

    // Every idle one is closed: the first to make room, the rest by the time-out.
    for (std::size_t i = 0; i < idle.size(); ++i) {
        EXPECT_TRUE(closed_by_peer(idle[i], std::chrono::seconds(20))) << "idle connection " << i << " still open";
    }
}

// 80 clients of another machine (its address on lo in a namespace of the
// test's own) ask for a large answer and never read it: they hold a quarter
// of the places at most, the longest waiting ones closed as more come, and
// this machine's request is answered.
TEST(http_util_accept, clients_that_never_read_leave_room_for_this_machine) {
    const testing_support::OwnNetns netns;
    if (!netns.failure().empty()) VEXO_CANNOT_RUN(netns.failure());
    constexpr std::size_t big = 16 * 1024 * 1024;
    Server server(big);
    std::vector<Socket> readers;
    for (int i = 0; i < 80; ++i) {
        readers.push_back(testing_support::connect_loopback(server.port(), testing_support::another_machine));
        ASSERT_TRUE(readers.back()) << "connection " << i;
        testing_support::send_all(readers.back().fd(), "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    const auto local = testing_support::connect_loopback(server.port());
    ASSERT_TRUE(local);
    testing_support::send_all(local.fd(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(testing_support::read_to_end(local.fd(), std::chrono::seconds(10)).ends_with("\r\n\r\nok"));

    // Read now, the ones closed give what the buffers held, the rest their whole answer.
    const std::size_t cut_short = testing_support::closed_short(readers, big, std::chrono::seconds(30));
    EXPECT_EQ(cut_short, 80u - kSlots / 4) << "more than a quarter of the places held by one address";
}

TEST(http_util_accept, a_connection_closed_before_its_head_leaves_the_loop_serving) {
    Server server;
    for (int i = 0; i < 3; ++i) {
        auto s = testing_support::connect_loopback(server.port());
        ASSERT_TRUE(s);
        ::shutdown(s.fd(), SHUT_WR);
        EXPECT_EQ(testing_support::read_to_end(s.fd()), "") << "an answer to no request";
    }
    EXPECT_TRUE(testing_support::exchange(server.port(), "GET / HTTP/1.1\r\n\r\n").ends_with("ok"));
}

TEST(http_util_accept, a_failed_accept_is_told_and_the_loop_goes_on) {
    // A socket that is not listening fails every accept.
    Socket not_listening(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    std::vector<std::string> errors;
    std::stop_source stop;
    std::jthread loop([&] {
        http_util::accept_loop(
            not_listening, {.total = kSlots}, [](const Socket&, const std::function<void()>&) {},
            [&](const std::string& error) {
                errors.push_back(error);
                if (errors.size() == 2) stop.request_stop();
            },
            stop.get_token());
    });
    loop.join();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "Invalid argument");
}

}  // namespace
