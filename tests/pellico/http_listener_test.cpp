#include "pellico/src/http_listener.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "tests/pellico/async_runner.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/odd_heads.hpp"

namespace {

namespace asio = boost::asio;
using pellico::http_router::Request;
using pellico::http_router::Response;
using pellico::http_router::Router;
using testing_support::exchange;

// More than the socket buffers of both ends hold on loopback.
constexpr std::size_t big_answer = 64 * 1024 * 1024;

class http_listener : public ::testing::Test {
  protected:
    void SetUp() override {
        port = testing_support::unused_loopback_port();
        auto acceptor = pellico::http_listener::bind(runner.executor(), "127.0.0.1:" + std::to_string(port));
        ASSERT_TRUE(acceptor) << acceptor.error();
        auto router = std::make_shared<Router>();
        router->route("GET", "/hello",
                      [](Request) -> asio::awaitable<Response> { co_return Response::text(200, "hello"); });
        router->route(
            "POST", "/echo",
            [this](Request request) -> asio::awaitable<Response> {
                ++handled;
                co_return Response{
                    201, "application/octet-stream", request.body, {{"X-Path", request.target}}, nullptr};
            },
            10);
        router->route("POST", "/origin", [this](Request request) -> asio::awaitable<Response> {
            ++origins_asked;
            const auto* origin = request.find_header("origin");
            co_return Response::text(200, origin == nullptr ? "no origin" : *origin);
        });
        router->route("GET", "/big", [](Request) -> asio::awaitable<Response> {
            co_return Response::text(200, std::string(big_answer, 'x'));
        });
        router->websocket("/ws", [](Request, asio::ip::tcp::socket) -> asio::awaitable<void> { co_return; });
        router->websocket("/held", [this](Request, asio::ip::tcp::socket socket) -> asio::awaitable<void> {
            const std::lock_guard lock(held_mutex);
            held.push_back(std::move(socket));
            co_return;
        });
        runner.spawn(pellico::http_listener::serve(std::move(*acceptor), std::move(router)));
    }

    std::string ask(const std::string& request) { return exchange(port, request, true); }

    std::size_t held_count() {
        const std::lock_guard lock(held_mutex);
        return held.size();
    }

    pellico_test::AsyncRunner runner;
    std::uint16_t port = 0;
    std::atomic<int> handled{0};
    std::atomic<int> origins_asked{0};  // requests that reached POST /origin
    // The sockets of the /held route, kept open until the test ends.
    std::mutex held_mutex;
    std::vector<asio::ip::tcp::socket> held;
};

TEST_F(http_listener, AnswersRoutesAndRefusesTheRest) {
    struct Case {
        std::string request;
        std::string status_line;
        std::string has;
    };
    const Case cases[] = {
        {"GET /hello HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", "\r\n\r\nhello"},
        {"GET /hello?x=1 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK",
         "Content-Type: text/plain; charset=utf-8"},
        {"GET /nope HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
        {"DELETE /hello HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 Method Not Allowed",
         "Allow: GET, HEAD\r\n"},
        {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nabcd", "HTTP/1.1 201 Created",
         "X-Path: /echo\r\n"},
        {"GET /ws HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 426 Upgrade Required", "Upgrade: websocket\r\n"},
        {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
        {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         "HTTP/1.1 400 Bad Request", ""},
        // HTTP/1.1 names its host once; the till's port probe speaks HTTP/1.0 without one.
        {"GET /hello HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "no Host"},
        {"GET /hello HTTP/1.1\r\nHost: x\r\nhost: y\r\n\r\n", "HTTP/1.1 400 Bad Request", "Host"},
        {"GET /hello HTTP/1.0\r\nHost: x\r\nHost: x\r\n\r\n", "HTTP/1.1 400 Bad Request", "Host"},
        // A page sends one Origin; with two, a check could read one and the route the other.
        {"POST /origin HTTP/1.1\r\nHost: x\r\nOrigin: http://x\r\nOrigin: http://evil.example\r\n"
         "Content-Length: 0\r\n\r\n",
         "HTTP/1.1 400 Bad Request", "more than one Origin header"},
        {"GET /ws HTTP/1.1\r\nHost: x\r\norigin: http://x\r\nOrigin: http://evil.example\r\n"
         "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
         "HTTP/1.1 400 Bad Request", "more than one Origin header"},
        {"GET /ws HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
         "HTTP/1.1 400 Bad Request", "no Host"},
        {"GET /hello HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", "\r\n\r\nhello"},
    };
    for (const auto& c : cases) {
        const auto answer = ask(c.request);
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.status_line) << c.request;
        EXPECT_NE(answer.find(c.has), std::string::npos) << c.request << answer;
    }
}

TEST_F(http_listener, HeadGetsTheHeadOfGetAlone) {
    const auto answer = ask("HEAD /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
    EXPECT_NE(answer.find("Content-Length: 5\r\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.substr(answer.size() - 4), "\r\n\r\n") << answer;
}

TEST_F(http_listener, BodiesOverTheRouteLimitAreRefusedBeforeTheHandler) {
    const auto declared = ask("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\n0123456789A");
    EXPECT_EQ(declared.substr(0, declared.find("\r\n")), "HTTP/1.1 413 Payload Too Large");
    const auto chunked = ask(
        "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nb\r\n0123456789A\r\n0\r\n\r\n");
    EXPECT_EQ(chunked.substr(0, chunked.find("\r\n")), "HTTP/1.1 413 Payload Too Large");
    const auto at_limit = ask("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789");
    EXPECT_EQ(at_limit.substr(0, at_limit.find("\r\n")), "HTTP/1.1 201 Created");
    EXPECT_EQ(handled, 1);
}

TEST_F(http_listener, HeadsOver64KiBAreRefused) {
    const std::string big =
        "GET /hello HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(65 * 1024, 'a') + "\r\n\r\n";
    const auto answer = ask(big);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 431 Request Header Fields Too Large");
}

TEST_F(http_listener, KeepsTheConnectionForTheNextRequest) {
    const auto answer =
        ask("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n"
            "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nok"
            "GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::size_t answers = 0;
    for (auto at = answer.find("HTTP/1.1 "); at != std::string::npos; at = answer.find("HTTP/1.1 ", at + 1)) {
        ++answers;
    }
    EXPECT_EQ(answers, 3u) << answer;
    EXPECT_NE(answer.find("\r\n\r\nok"), std::string::npos);
}

TEST_F(http_listener, BindFailuresNameTheAddress) {
    const auto taken = "127.0.0.1:" + std::to_string(port);
    auto second = pellico::http_listener::bind(runner.executor(), taken);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "bind " + taken + ": Address already in use");
    auto no_port = pellico::http_listener::bind(runner.executor(), "localhost");
    ASSERT_FALSE(no_port);
    EXPECT_EQ(no_port.error(), "bind localhost: invalid socket address");
}

// A client that asks for an answer and stops reading has its connection
// closed once the write bound runs out, instead of holding its place until
// it reads again: what it reads afterwards is what the buffers held, not the
// whole answer.
TEST_F(http_listener, APeerThatStopsReadingLosesItsConnection) {
    const auto client = testing_support::connect_loopback(port);
    ASSERT_TRUE(client);
    testing_support::send_all(client.fd(), "GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    std::this_thread::sleep_for(pellico::http_listener::write_timeout + std::chrono::seconds(5));
    std::size_t received = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string chunk(64 * 1024, '\0');
    while (testing_support::ready_before(client.fd(), POLLIN, deadline)) {
        const ssize_t n = ::recv(client.fd(), chunk.data(), chunk.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended = true;
            break;
        }
        received += static_cast<std::size_t>(n);
    }
    EXPECT_TRUE(ended) << "the connection stayed open";
    EXPECT_LT(received, big_answer) << "the whole answer waited for the client";
}

// Upgraded WebSockets leave the listener's count, so that however many stay
// open a plain request is still served.
TEST_F(http_listener, OpenWebSocketsLeaveRoomForPlainRequests) {
    const std::string upgrade =
        "GET /held HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    const std::size_t sockets = pellico::http_listener::max_connections + 8;
    std::vector<tovarn::tcp::Socket> clients;
    for (std::size_t i = 0; i < sockets; ++i) {
        clients.push_back(testing_support::connect_loopback(port));
        ASSERT_TRUE(clients.back()) << "connection " << i;
        testing_support::send_all(clients.back().fd(), upgrade);
    }
    for (int i = 0; i < 1000 && held_count() < sockets; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(held_count(), sockets) << "the WebSockets taken over within 10 s";
    const auto answer = ask("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
}

}  // namespace

namespace {

asio::awaitable<void> serve_and_note_the_end(asio::ip::tcp::acceptor acceptor,
                                             std::shared_ptr<const Router> router,
                                             std::shared_ptr<pellico::http_listener::Drain> drain,
                                             std::shared_ptr<std::atomic<bool>> ended) {
    co_await pellico::http_listener::serve(std::move(acceptor), std::move(router), std::move(drain));
    *ended = true;
}

// Polls until the condition holds, 10 s at most.
bool within_ten_seconds(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(http_listener_drain, StopsAcceptingAndCountsAnswersInFlightWithoutEndingTheServer) {
    pellico_test::AsyncRunner runner;
    const auto port = testing_support::unused_loopback_port();
    auto acceptor = pellico::http_listener::bind(runner.executor(), "127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(acceptor) << acceptor.error();
    std::promise<void> release;
    auto released = release.get_future().share();
    auto router = std::make_shared<Router>();
    router->route("GET", "/slow", [released](Request) -> asio::awaitable<Response> {
        released.wait();  // holds one of the runner's threads, which has more
        co_return Response::text(200, "done");
    });
    auto drain = std::make_shared<pellico::http_listener::Drain>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    runner.spawn(serve_and_note_the_end(std::move(*acceptor), router, drain, ended));

    auto answer = std::async(std::launch::async, [port] {
        return exchange(port, "GET /slow HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    });
    ASSERT_TRUE(within_ten_seconds([&] { return drain->answering() == 1; }))
        << "the slow request was not counted";

    drain->stop_accepting();
    EXPECT_TRUE(drain->stopped());
    ASSERT_TRUE(within_ten_seconds([&] { return !testing_support::connect_loopback(port); }))
        << "connects were still taken after the drain stopped accepting";
    EXPECT_EQ(drain->answering(), 1u);

    release.set_value();
    EXPECT_NE(answer.get().find("\r\n\r\ndone"), std::string::npos);
    EXPECT_TRUE(within_ten_seconds([&] { return drain->answering() == 0; })) << "the answer stayed counted";
    EXPECT_FALSE(*ended) << "the server ended when its acceptor was closed by the drain";
}

// The printer service's own listener against the heads a foreign page's
// fetch can send: every header is read whatever bytes its value holds, or the
// request is refused whole before any route runs.
class hostile_printer_heads : public http_listener {};

TEST_F(hostile_printer_heads, odd_heads_hide_no_origin_and_reach_no_route) {
    int ran = 0;
    for (const auto& odd : testing_support::odd_heads()) {
        for (const std::string& origin : {std::string("http://evil.example"), std::string()}) {
            const std::string origin_line = origin.empty() ? "" : "Origin: " + origin + "\r\n";
            const auto answer = exchange(port,
                                         "POST /origin HTTP/1.1\r\nHost: 127.0.0.1\r\n" + odd.lines +
                                             origin_line + "Content-Length: 0\r\n\r\n",
                                         true);
            const std::string status_line = answer.substr(0, answer.find("\r\n"));
            // Beast's parser refuses control characters and joins a folded
            // line to the one before: both sound, as long as the Origin is
            // seen whenever the route runs.
            if (odd.obs_text || status_line != "HTTP/1.1 400 Bad Request") {
                EXPECT_EQ(status_line, "HTTP/1.1 200 OK") << odd.what << " " << origin;
                ++ran;
                EXPECT_TRUE(answer.ends_with("\r\n\r\n" + (origin.empty() ? "no origin" : origin)))
                    << odd.what << ": " << answer;
            }
            EXPECT_EQ(origins_asked, ran) << odd.what << " " << origin;
        }
    }
}

}  // namespace
