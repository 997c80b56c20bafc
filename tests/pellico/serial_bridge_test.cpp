#include "pellico/src/serial_bridge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/time.h>

#include "pellico/src/serial_hub.hpp"
#include "tests/pellico/async_runner.hpp"
#include "tests/pellico/ws_client.hpp"
#include "tests/support/cannot_run.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/own_netns.hpp"
#include "tests/support/pty_pair.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using pellico::serial_bridge::SerialHub;
using pellico_test::WsClient;
using testing_support::FarEnd;
using testing_support::PtyPair;
using testing_support::StderrCapture;
using testing_support::TempDir;

// The status line answering a WebSocket upgrade of /ws on 127.0.0.1:port
// that names `host`, with `origin` when given, asked from `from` (an address
// on lo) when given.
std::string upgrade_status_line(std::uint16_t port, const std::string& host,
                                const std::optional<std::string>& origin, const char* from = nullptr) {
    auto socket = testing_support::connect_loopback(port, from);
    if (!socket) return "<no connection>";
    const timeval limit{5, 0};
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string request = "GET /ws HTTP/1.1\r\nHost: " + host +
                          "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    if (origin) request += "Origin: " + *origin + "\r\n";
    testing_support::send_all(socket.fd(), request + "\r\n");
    ::shutdown(socket.fd(), SHUT_WR);
    const auto answer = testing_support::read_to_end(socket.fd());
    return answer.substr(0, answer.find("\r\n"));
}

class serial_bridge : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(line.plug());
        pellico::config::Config config;
        config.serial = {line.device().string(), 115200};
        hub = runner.run(pellico::serial_bridge::start_serial_hub(config));
        port = testing_support::unused_loopback_port();
        addr = "127.0.0.1:" + std::to_string(port);
        runner.spawn(serve());
        ASSERT_TRUE(has("[WS] WebSocket bridge listening on ws://" + addr + "/ws"));
        far.emplace(line.far());
    }

    asio::awaitable<void> serve() {
        auto result = co_await pellico::serial_bridge::serve_serial_bridge(addr, hub);
        if (!result) served_error = result.error();
    }

    bool has(const std::string& text, std::size_t times = 1) {
        return StderrCapture::eventually([&] { return log.count(text) >= times; });
    }

    // Waits until `n` clients are connected (their subscriptions made).
    bool connected(std::size_t n) { return has("[WS] client connected", n); }

    std::string ask(const std::string& request) { return testing_support::exchange(port, request, true); }

    // The status line answering a WebSocket upgrade of /ws that names `host`
    // (the bridge's own address when none is given), with `origin` when given.
    std::string upgrade_status(const std::optional<std::string>& origin,
                               const std::optional<std::string>& host = std::nullopt) {
        return upgrade_status_line(port, host.value_or(addr), origin);
    }

    StderrCapture log;
    TempDir dir;
    PtyPair line{dir.path() / "dev", dir.path() / "far"};
    pellico_test::AsyncRunner runner;
    std::shared_ptr<SerialHub> hub;
    std::uint16_t port = 0;
    std::string addr;
    std::string served_error;
    std::optional<FarEnd> far;
};

TEST_F(serial_bridge, EveryClientGetsThePortsBytesAndTheirMessagesGoToThePortUnechoed) {
    WsClient one(port), two(port);
    ASSERT_TRUE(one.is_open() && two.is_open());
    ASSERT_TRUE(connected(2));

    far->write("hello");
    EXPECT_EQ(one.receive_bytes(5), "hello");
    EXPECT_EQ(two.receive_bytes(5), "hello");

    one.send_text("ABC");
    EXPECT_EQ(far->read(3), "\x41\x42\x43");
    two.send_binary(std::string("\x00\xff\n", 3));
    EXPECT_EQ(far->read(3), std::string("\x00\xff\n", 3));

    // Nothing was echoed: the next message of each is the port's next byte.
    far->write("Z");
    EXPECT_EQ(one.receive(), "Z");
    EXPECT_EQ(two.receive(), "Z");
}

TEST_F(serial_bridge, EmptyMessagesWriteNothing) {
    WsClient client(port);
    ASSERT_TRUE(connected(1));
    client.send_text("");
    client.send_binary("");
    client.send_text("X");
    EXPECT_EQ(far->read(2, 300ms), "X");
}

TEST_F(serial_bridge, ALateClientGetsNothingSentBeforeIt) {
    far->write("early");
    std::this_thread::sleep_for(200ms);
    WsClient client(port);
    ASSERT_TRUE(connected(1));
    far->write("late");
    EXPECT_EQ(client.receive_bytes(4), "late");
}

TEST_F(serial_bridge, AClientThatLeavesIsToldOfAndTheOthersGoOn) {
    WsClient leaving(port), staying(port);
    ASSERT_TRUE(connected(2));
    leaving.close();
    ASSERT_TRUE(has("[WS] client disconnected"));
    far->write("still");
    EXPECT_EQ(staying.receive_bytes(5), "still");
    EXPECT_EQ(log.count("[WS] read error: ", true), 0u);
}

TEST_F(serial_bridge, AMessageOver64KiBEndsThatClientWithAReadError) {
    WsClient client(port);
    ASSERT_TRUE(connected(1));
    client.send_binary(std::string(64 * 1024 + 1, 'x'));
    EXPECT_EQ(client.receive(), std::nullopt);  // the bridge closes; the client answers the close
    ASSERT_TRUE(has("[WS] client disconnected"));
    EXPECT_EQ(log.count("[WS] read error: ", true), 1u) << log.text();
    EXPECT_EQ(far->read(1, 200ms), "");
}

TEST_F(serial_bridge, HttpAnswersOfTheBridge) {
    struct Case {
        std::string request;
        std::string status_line;
    };
    const std::string host = "Host: " + addr + "\r\n";
    const Case cases[] = {
        {"GET /ws HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 426 Upgrade Required"},
        {"GET /nothing HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 404 Not Found"},
        {"POST / HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"POST /ws HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
    };
    for (const auto& c : cases) {
        const auto answer = ask(c.request);
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.status_line) << c.request;
    }
    EXPECT_EQ(log.lines().size(), 2u) << log.text();  // opened, listening: nothing for the refusals
}

TEST_F(serial_bridge, TheTestPageConnectsToTheBridgesPort) {
    const auto answer = ask("GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n");
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
    EXPECT_NE(answer.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(answer.find("\"ws://\" + location.hostname + \":" + std::to_string(port) + "/ws\""),
              std::string::npos);
    EXPECT_EQ(answer.find("__WS_ADDR__"), std::string::npos);

    const auto page = pellico::serial_bridge::docs_page("0.0.0.0:8765");
    for (const auto* part :
         {"<title>Serial Bridge</title>", "Serial &harr; WebSocket Bridge",
          "<span id=\"status\">disconnected</span>", "id=\"log\" readonly",
          "placeholder=\"Type to send to serial port...\"", ">Send</button>", ":8765/ws\""}) {
        EXPECT_NE(page.find(part), std::string::npos) << part;
    }
    // What the port sends is shown as text, never as markup.
    EXPECT_EQ(page.find("innerHTML"), std::string::npos);
    EXPECT_NE(page.find("log.value += text"), std::string::npos);

    const auto head = ask("HEAD / HTTP/1.1\r\nHost: " + addr + "\r\n\r\n");
    EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
}

TEST_F(serial_bridge, ASecondBridgeOnTheAddressFailsToBind) {
    const auto result = runner.run(pellico::serial_bridge::serve_serial_bridge(addr, hub));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "bind " + addr + ": Address already in use");
}

TEST_F(serial_bridge, LoopbackBridgesGiveNoNetworkWarning) {
    EXPECT_EQ(log.count("[WS] warning: ", true), 0u);
}

// A client that never reads slows neither the port nor the other client: it
// only loses chunks.
TEST_F(serial_bridge, AStalledClientOnlyLags) {
    WsClient reader(port), stalled(port, 4096);
    ASSERT_TRUE(connected(2));
    const std::string piece(64 * 1024, 'p');
    constexpr std::size_t pieces = 256;  // 16 MiB
    for (std::size_t i = 0; i < pieces; ++i) {
        far->write(piece);
        ASSERT_EQ(reader.receive_bytes(piece.size()).size(), piece.size()) << "piece " << i;
    }
    const auto held = stalled.receive_bytes(pieces * piece.size(), 1s);
    EXPECT_LT(held.size(), pieces * piece.size());
}

// A page of another site in a shop browser must not reach the control unit;
// the till's client sends no Origin, the bridge's own page its own host.
TEST_F(serial_bridge, OnlyPagesOfTheBridgesOwnHostMayConnect) {
    struct Case {
        std::optional<std::string> origin;
        std::string status_line;
    };
    const std::string switched = "HTTP/1.1 101 Switching Protocols";
    const std::string forbidden = "HTTP/1.1 403 Forbidden";
    const Case cases[] = {
        {std::nullopt, switched},
        {"http://" + addr, switched},
        {"HTTP://" + addr, switched},
        {"http://evil.example", forbidden},
        {"http://127.0.0.1:1", forbidden},
        {"http://" + addr + ".evil.example", forbidden},
        {"null", forbidden},
        {"", forbidden},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(upgrade_status(c.origin), c.status_line) << c.origin.value_or("(no Origin)");
    }
    ASSERT_TRUE(connected(3));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.count("[WS] client connected"), 3u) << log.text();
}

// A page of another site whose name was pointed at this machine (DNS
// rebinding) sends that name as Host and the matching Origin: no upgrade, and
// no client of the port.
TEST_F(serial_bridge, OnlyHostsNamingThisMachineMayUpgrade) {
    const std::string port_text = std::to_string(port);
    for (const std::string& host : std::vector<std::string>{"rebind.example:" + port_text, "rebind.example",
                                                             "127.0.0.1.rebind.example:" + port_text}) {
        EXPECT_EQ(upgrade_status("http://" + host, host), "HTTP/1.1 403 Forbidden") << host;
        EXPECT_EQ(upgrade_status(std::nullopt, host), "HTTP/1.1 403 Forbidden") << host;
    }
    EXPECT_EQ(ask("GET / HTTP/1.1\r\nHost: rebind.example\r\n\r\n").substr(0, 22), "HTTP/1.1 403 Forbidden");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.count("[WS] client connected"), 0u) << log.text();
    EXPECT_EQ(upgrade_status("http://localhost:" + port_text, "localhost:" + port_text),
              "HTTP/1.1 101 Switching Protocols");
    EXPECT_TRUE(connected(1));
}

// Who may take the port: this machine's programs, on loopback as every
// server of the system decides it (base::peer_address::is_this_machine), and
// the tills named by address. The machine's own address on the shop's
// network is not let in unnamed: a port forward or a container's proxy may
// pass another machine on from it. In a network namespace of the test's
// own, where these addresses are on lo.
TEST(serial_bridge_peers, OnlyThisMachineOnLoopbackAndTheNamedTillsMayConnect) {
    const std::string own_network_address = "198.18.0.1", named_till = "198.18.0.7", unnamed = "198.18.0.8";
    const testing_support::OwnNetns netns({own_network_address + "/24", named_till + "/32", unnamed + "/32"});
    if (!netns.failure().empty()) VEXO_CANNOT_RUN(netns.failure());
    StderrCapture log;
    TempDir dir;
    pellico_test::AsyncRunner runner;
    pellico::config::Config config;
    config.serial = {(dir.path() / "no-device").string(), 115200};  // the upgrade needs no open port
    auto hub = runner.run(pellico::serial_bridge::start_serial_hub(config));
    const auto port = testing_support::unused_loopback_port();
    const std::string addr = "0.0.0.0:" + std::to_string(port);
    runner.spawn(pellico::serial_bridge::serve_serial_bridge(addr, hub, {named_till, "till.example"}));
    ASSERT_TRUE(StderrCapture::eventually(
        [&] { return log.count("[WS] WebSocket bridge listening on ws://" + addr + "/ws") == 1; }))
        << log.text();

    const std::string switched = "HTTP/1.1 101 Switching Protocols", forbidden = "HTTP/1.1 403 Forbidden";
    const std::pair<std::string, std::string> rows[] = {
        {"127.0.0.1", switched}, {"127.0.0.2", switched}, {own_network_address, forbidden},
        {named_till, switched},  {unnamed, forbidden},
    };
    const std::string host = "127.0.0.1:" + std::to_string(port);
    for (const auto& [from, status_line] : rows) {
        EXPECT_EQ(upgrade_status_line(port, host, std::nullopt, from.c_str()), status_line) << from;
    }
}

// Idle sockets cannot lock the till out: at 64 clients a new one takes the
// place of the one that went longest without a message either way.
TEST_F(serial_bridge, ANewClientAtTheLimitTakesThePlaceOfTheOneIdleLongest) {
    std::vector<std::unique_ptr<WsClient>> clients;
    for (int i = 0; i < 64; ++i) {
        clients.push_back(std::make_unique<WsClient>(port));
        ASSERT_TRUE(clients.back()->is_open()) << "client " << i;
    }
    ASSERT_TRUE(connected(64));
    // The first client speaks, so the second is now the one idle longest.
    clients[0]->send_text("A");
    ASSERT_EQ(far->read(1), "A");

    WsClient newcomer(port);
    ASSERT_TRUE(newcomer.is_open());
    ASSERT_TRUE(has("[WS] 64 clients: closing the one idle longest"));
    ASSERT_TRUE(connected(65));
    far->write("B");
    EXPECT_EQ(newcomer.receive(), "B");
    EXPECT_EQ(clients[0]->receive(), "B");
    EXPECT_EQ(clients[63]->receive(), "B");
    EXPECT_EQ(clients[1]->receive(2s), std::nullopt);
    EXPECT_EQ(log.count("[WS] 64 clients: closing the one idle longest"), 1u);
    EXPECT_EQ(log.count("[WS] read error: ", true), 0u) << log.text();
}

}  // namespace
