#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "src/bin/morvane/json.hpp"
#include "src/bin/morvane/till_command.hpp"
#include "src/bin/morvane/ws_registry.hpp"
#include "src/bin/morvane/ws_server.hpp"
#include "src/card_payment.hpp"
#include "src/tcp.hpp"
#include "tests/morvane/test_till.hpp"
#include "tests/support/cannot_run.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/stderr_capture.hpp"

namespace {

using morvane::Json;
using morvane::TillCommand;
using testing_support::ChildProcess;
using testing_support::StderrCapture;

constexpr std::uint16_t kHttpPort = 8090;  // where the test pretends the till's page comes from
constexpr std::int64_t kFloodRow = -7;     // select_line of this row broadcasts kFlood big messages
constexpr int kFlood = 50;
constexpr std::int64_t kPaymentRow = -9;  // select_line of this row waits for a card payment's cancel

// A card terminal with a purchase running, which counts the cancels asked of it.
class RunningPayment : public tovarn::card_payment::CardPaymentCanceller {
  public:
    base::Result<bool, std::string> cancel_running() override {
        ++cancels;
        return true;
    }
    std::string terminal_name() const override { return "Nets"; }
    std::atomic<int> cancels{0};
};

// A till thread that answers like the real one: the state message after every
// command (naming the command), broadcast to every browser unless it was a
// plain state request.
class BroadcastingTill {
  public:
    BroadcastingTill() {
        auto [sender, receiver] = base::channel::make<TillCommand>();
        sender_ = std::move(sender);
        thread_ = std::thread([this, receiver = std::move(receiver)]() mutable {
            while (auto command = receiver.recv()) {
                const auto* line = std::get_if<TillCommand::SelectLine>(&command->request);
                if (line != nullptr && line->row_id == kPaymentRow) await_cancel();
                if (line != nullptr && line->row_id == kFloodRow) {
                    const Json big = {{"type", "flood"}, {"filler", std::string(32 * 1024, 'x')}};
                    for (int i = 0; i < kFlood; ++i) registry->broadcast(big);
                }
                const auto state = std::make_shared<const std::string>(morvane::json::snapshot_text(
                    testing_support::fixed_display(), {}, testing_support::describe(command->request)));
                if (!std::holds_alternative<TillCommand::State>(command->request)) registry->broadcast(state);
                (void)command->reply.send(state);
            }
        });
    }
    ~BroadcastingTill() {
        sender_ = {};
        thread_.join();
    }

    morvane::TillSender take_sender() { return std::move(sender_); }

    std::shared_ptr<morvane::ws::ClientRegistry> registry = std::make_shared<morvane::ws::ClientRegistry>();
    // The card payment that kPaymentRow waits for, as a charge blocks the real
    // till, and whether a cancel ended the wait rather than its time limit.
    std::atomic<RunningPayment*> payment{nullptr};
    std::atomic<bool> ended_by_cancel{false};

  private:
    void await_cancel() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (const auto* p = payment.load(); p != nullptr && p->cancels.load() > 0) {
                ended_by_cancel = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    morvane::TillSender sender_;
    std::thread thread_;
};

// The WebSocket server on 127.0.0.1 at a port of its own, and the node
// clients that talk to it.
class till_ws : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto here = std::filesystem::path(VEXO_SOURCE_DIR) / "tests" / "e2e";
        if (!std::filesystem::exists(here / "node_modules" / "ws")) {
            VEXO_CANNOT_RUN("the npm package ws is not installed (run scripts/setup)");
        }
        context_->till = till_.take_sender();
        context_->registry = till_.registry;
        context_->http_port = kHttpPort;
        start();
    }
    void start() {
        listener_ = tovarn::tcp::listen("127.0.0.1:0").value();
        server_ =
            std::jthread([this, context = std::shared_ptr<const morvane::ws::WsContext>(context_)](
                             std::stop_token stop) { morvane::ws::accept_loop(listener_, context, stop); });
        const std::string url =
            "ws://127.0.0.1:" + std::to_string(tovarn::tcp::local_port(listener_).value()) + "/";
        const auto here = std::filesystem::path(VEXO_SOURCE_DIR) / "tests" / "e2e";
        node_.emplace(std::vector<std::string>{"node", (here / "till_ws_client.js").string(), url});
    }
    // The server and the clients again, with the context changed.
    template <typename Change>
    void restart(Change change) {
        node_.reset();
        server_ = {};
        context_ = std::make_shared<morvane::ws::WsContext>(*context_);
        change(*context_);
        start();
    }
    void TearDown() override {
        node_.reset();
        server_ = {};  // stops the loop, ends every connection and waits for them
    }

    // Sends one line to the clients and gives their answer.
    std::string say(const std::string& line) {
        node_->write(line + "\n");
        return node_->read_line(std::chrono::seconds(20)).value_or("<no answer>");
    }
    // The last_error of the state message that a "msg" answer carries.
    static std::string last_error(const std::string& answer) {
        const auto space = answer.find(' ', 4);
        if (!answer.starts_with("msg ") || space == std::string::npos) return "<" + answer + ">";
        const Json message = Json::parse(answer.substr(space + 1), nullptr, false);
        if (message.is_discarded() || !message.contains("payload")) return "<" + answer + ">";
        const auto& e = message["payload"]["last_error"];
        return e.is_string() ? e.get<std::string>() : "<null>";
    }
    std::string next_error(const std::string& name) { return last_error(say("next " + name)); }

    // A browser that connected and got its first state.
    void connect(const std::string& name) {
        ASSERT_EQ(say("open " + name), "open " + name);
        ASSERT_EQ(next_error(name), "state");
    }

    void key(const std::string& name, const std::string& payload) {
        ASSERT_EQ(say("send " + name + R"( {"type":"key_press","payload":)" + payload + "}"), "sent " + name);
    }

    StderrCapture stderr_;
    BroadcastingTill till_;
    tovarn::tcp::Socket listener_;
    std::shared_ptr<morvane::ws::WsContext> context_ = std::make_shared<morvane::ws::WsContext>();
    std::jthread server_;
    std::optional<ChildProcess> node_;
};

TEST_F(till_ws, a_new_browser_gets_the_state_unasked) {
    ASSERT_EQ(say("open a"), "open a");
    EXPECT_EQ(next_error("a"), "state");
}

TEST_F(till_ws, a_key_from_one_browser_reaches_each_once) {
    connect("a");
    connect("b");

    key("a", R"({"scancode":205,"event_type":"make"})");
    for (const std::string name : {"a", "b"}) EXPECT_EQ(next_error(name), "key_press 205 Make false") << name;
    // The next message each gets is that of the next command: the key came once.
    ASSERT_EQ(say(R"(send b {"type":"select_tab","payload":{"tab_index":1}})"), "sent b");
    for (const std::string name : {"a", "b"}) EXPECT_EQ(next_error(name), "select_tab 1") << name;
}

TEST_F(till_ws, browser_messages_are_read_as_the_protocol_says) {
    connect("a");

    // What the till gets from a message that passes.
    key("a", R"({"scancode":205,"event_type":"break","caps_lock":"true"})");
    EXPECT_EQ(next_error("a"), "key_press 205 Break false");
    key("a", R"({"scancode":4294967297,"event_type":"make","caps_lock":true})");
    EXPECT_EQ(next_error("a"), "key_press 1 Make true");
    ASSERT_EQ(say(R"(send a {"type":"select_line","payload":{"row_id":-3}})"), "sent a");
    EXPECT_EQ(next_error("a"), "select_line -3");

    // Messages that ask for nothing keep the connection and reach no till.
    const std::vector<std::string> refused = {
        R"(not json)",
        R"({"type":"ping"})",
        R"({"type":"key_press","payload":{"scancode":12.0,"event_type":"make"}})",
        R"({"type":"key_press","payload":{"scancode":"12","event_type":"make"}})",
        R"({"type":"key_press","payload":{"scancode":12,"event_type":"MAKE"}})",
        R"({"type":"select_tab","payload":{}})",
        R"({"type":"select_line"})",
    };
    // Each from a browser of its own, since one browser's lines are logged at
    // most once a second; the answer to its next good message shows that the
    // bad one was read.
    for (std::size_t i = 0; i < refused.size(); ++i) {
        const std::string name = "r" + std::to_string(i);
        connect(name);
        ASSERT_EQ(say("send " + name + " " + refused[i]), "sent " + name);
        ASSERT_EQ(say("send " + name + R"( {"type":"select_tab","payload":{"tab_index":)" +
                      std::to_string(100 + i) + "}}"),
                  "sent " + name);
        EXPECT_EQ(next_error(name), "select_tab " + std::to_string(100 + i)) << refused[i];
    }
    ASSERT_EQ(say("skip a " + std::to_string(refused.size())), "skipped a");
    ASSERT_EQ(say("binary a"), "sent a");
    ASSERT_EQ(say(R"(send a {"type":"select_tab","payload":{"tab_index":-1}})"), "sent a");
    EXPECT_EQ(next_error("a"), "select_tab -1");

    const std::string err = stderr_.text();
    for (
        const std::string line : {
            "[WS] ignoring malformed message: not json\n",
            R"([WS] key_press message missing payload.scancode: {"type":"key_press","payload":{"scancode":12.0,"event_type":"make"}})"
            "\n",
            R"([WS] key_press message missing payload.scancode: {"type":"key_press","payload":{"scancode":"12","event_type":"make"}})"
            "\n",
            R"([WS] key_press message missing or invalid payload.event_type: {"type":"key_press","payload":{"scancode":12,"event_type":"MAKE"}})"
            "\n",
            R"([WS] select_tab message missing payload.tab_index: {"type":"select_tab","payload":{}})"
            "\n",
            R"([WS] select_line message missing payload.row_id: {"type":"select_line"})"
            "\n",
        }) {
        EXPECT_NE(err.find(line), std::string::npos) << line << "\nin:\n" << err;
    }
    EXPECT_EQ(err.find("ping"), std::string::npos) << err;
}

TEST_F(till_ws, browsers_beyond_the_limit_are_turned_away_with_503) {
    restart([](morvane::ws::WsContext& c) { c.max_browsers = 2; });
    connect("a");
    connect("b");
    EXPECT_EQ(say("open c"), "refused c 503");
    // A browser that leaves makes room for the next.
    ASSERT_EQ(say("close a"), "closed a");
    bool admitted = false;
    for (int i = 0; i < 50 && !admitted; ++i) {
        const std::string name = "d" + std::to_string(i);
        admitted = say("open " + name) == "open " + name;
    }
    EXPECT_TRUE(admitted);
}

TEST_F(till_ws, only_the_page_of_the_till_may_connect) {
    EXPECT_EQ(say("open foreign http://evil.example"), "refused foreign 403");
    EXPECT_EQ(say("open otherport http://127.0.0.1:9999"), "refused otherport 403");
    EXPECT_EQ(say("open own http://127.0.0.1:" + std::to_string(kHttpPort)), "open own");
    EXPECT_EQ(say("open none"), "open none");
    const std::string err = stderr_.text();
    EXPECT_NE(err.find("[WS] handshake failed: Origin http://evil.example refused\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("[WS] handshake failed: Origin http://127.0.0.1:9999 refused\n"), std::string::npos)
        << err;
}

// The upgrade as a page of a name rebound at the till sends it.
class hostile_till_ws : public till_ws {
  protected:
    // The status line of the answer to an upgrade asked with this Host.
    std::string upgrade_with_host(const std::string& host) { return upgrade_with("Host: " + host + "\r\n"); }

    // The status line of the answer to an upgrade asked with these header lines.
    std::string upgrade_with(const std::string& lines) {
        auto s = testing_support::connect_loopback(tovarn::tcp::local_port(listener_).value());
        if (!s) return "<no connection>";
        testing_support::send_all(s.fd(), "GET / HTTP/1.1\r\n" + lines +
                                              "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                              "Sec-WebSocket-Version: 13\r\n\r\n");
        std::string answer;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        char buffer[512];
        while (answer.find("\r\n") == std::string::npos &&
               testing_support::ready_before(s.fd(), POLLIN, deadline)) {
            const ssize_t n = ::recv(s.fd(), buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        return answer.substr(0, answer.find("\r\n"));
    }
};

TEST_F(hostile_till_ws, only_a_host_naming_the_till_may_upgrade) {
    const std::string port = std::to_string(tovarn::tcp::local_port(listener_).value());
    const std::vector<std::string> foreign = {"evil.example:" + port, "127.0.0.1.nip.io:" + port,
                                              "203.0.113.9:" + port};
    for (const auto& host : foreign) EXPECT_EQ(upgrade_with_host(host), "HTTP/1.1 403 Forbidden") << host;
    // The refusal is logged once its answer is written.
    for (const auto& host : foreign) {
        const std::string line = "[WS] handshake failed: Host " + host + " refused";
        for (int i = 0; i < 400 && stderr_.count(line) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(stderr_.count(line), 1u) << stderr_.text();
    }
    for (const std::string& host : {"127.0.0.1:" + port, "localhost:" + port}) {
        EXPECT_EQ(upgrade_with_host(host), "HTTP/1.1 101 Switching Protocols") << host;
    }
}

TEST_F(hostile_till_ws, two_hosts_or_two_origins_are_refused) {
    const std::string port = std::to_string(tovarn::tcp::local_port(listener_).value());
    const std::string own = "127.0.0.1:" + port;
    const std::string page = "http://127.0.0.1:" + std::to_string(kHttpPort);
    const std::string bad = "HTTP/1.1 400 Bad Request";
    struct Row {
        std::string lines;
        std::string status_line;
    };
    const Row rows[] = {
        {"Host: " + own + "\r\nHost: evil.example\r\n", bad},
        {"Host: evil.example\r\nHost: " + own + "\r\n", bad},
        {"Host: " + own + "\r\nOrigin: " + page + "\r\nOrigin: http://evil.example\r\n", bad},
        {"Host: " + own + "\r\nOrigin: http://evil.example\r\nOrigin: " + page + "\r\n", bad},
        {"Host: " + own + "\r\nOrigin: " + page + "\r\n", "HTTP/1.1 101 Switching Protocols"},
    };
    for (const Row& row : rows) EXPECT_EQ(upgrade_with(row.lines), row.status_line) << row.lines;
    for (const std::string line : {"[WS] handshake failed: more than one Host header",
                                   "[WS] handshake failed: more than one Origin header"}) {
        for (int i = 0; i < 400 && stderr_.count(line) < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(stderr_.count(line), 2u) << stderr_.text();
    }
}

TEST_F(till_ws, a_browser_that_stops_reading_is_dropped_and_the_others_go_on) {
    connect("slow");
    connect("b");
    ASSERT_EQ(say("stall slow"), "stalled slow");

    // Rounds of big broadcasts, each read whole by b before the next: only
    // the stalled browser's queue can grow.
    bool dropped = false;
    for (int round = 0; round < 200 && !dropped; ++round) {
        ASSERT_EQ(say(R"(send b {"type":"select_line","payload":{"row_id":-7}})"), "sent b");
        ASSERT_EQ(say("skip b " + std::to_string(kFlood + 1)), "skipped b") << "round " << round;
        dropped = stderr_.text().find("[WS] client disconnected\n") != std::string::npos;
    }
    ASSERT_TRUE(dropped) << stderr_.text();

    key("b", R"({"scancode":201,"event_type":"make"})");
    EXPECT_EQ(next_error("b"), "key_press 201 Make false");
}

TEST_F(till_ws, the_clear_key_cancels_a_running_card_payment_instead_of_reaching_the_till) {
    const auto payment = std::make_shared<RunningPayment>();
    restart([&](morvane::ws::WsContext& c) { c.canceller = payment; });
    connect("a");
    key("a", R"({"scancode":212,"event_type":"make"})");
    // The release goes on to the till; the next state a browser gets is its.
    key("a", R"({"scancode":212,"event_type":"break"})");
    EXPECT_EQ(next_error("a"), "key_press 212 Break false");
    EXPECT_EQ(payment->cancels.load(), 1);
}

TEST_F(till_ws, a_browser_cancels_the_card_payment_its_own_key_started) {
    const auto payment = std::make_shared<RunningPayment>();
    till_.payment = payment.get();
    restart([&](morvane::ws::WsContext& c) { c.canceller = payment; });
    connect("a");
    ASSERT_EQ(say(R"(send a {"type":"select_line","payload":{"row_id":-9}})"), "sent a");
    key("a", R"({"scancode":212,"event_type":"make"})");
    EXPECT_EQ(next_error("a"), "select_line -9");
    EXPECT_TRUE(till_.ended_by_cancel) << "the clear key waited for the till";
    till_.payment = nullptr;
}

TEST_F(till_ws, a_closed_browser_leaves_and_a_new_one_gets_its_state) {
    connect("a");
    ASSERT_EQ(say("close a"), "closed a");
    connect("b");
    key("b", R"({"scancode":202,"event_type":"make"})");
    EXPECT_EQ(next_error("b"), "key_press 202 Make false");
    const std::string err = stderr_.text();
    EXPECT_NE(err.find("[WS] client disconnected\n"), std::string::npos) << err;
}

}  // namespace
