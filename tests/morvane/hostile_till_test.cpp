#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "src/bin/morvane/json.hpp"
#include "src/tcp.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/cannot_run.hpp"
#include "tests/support/command.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/own_netns.hpp"
#include "tests/support/temp_dir.hpp"

// The till program itself, on a copy of the sample data directory, probed as
// a hostile client on the shop network would: oversized and deeply nested
// bodies, idle connections, a flood of browsers under a low descriptor
// limit, a scanner value of kilobytes and long malformed messages.
namespace {

using morvane::Json;
using testing_support::ChildProcess;
using testing_support::run_command;
using testing_support::shell_quoted;
using testing_support::TempDir;

const std::filesystem::path kE2e = std::filesystem::path(VEXO_SOURCE_DIR) / "tests" / "e2e";

// A loopback port that nobody listens on once this returns.
std::uint16_t free_port() {
    auto listener = tovarn::tcp::listen("127.0.0.1:0").value();
    return tovarn::tcp::local_port(listener).value();
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A morvane process on a copy of the sample data, its control unit and
// printer service pointing at ports where nobody answers. Standard error goes
// to a file the test reads.
class TillProgram {
  public:
    explicit TillProgram(std::optional<int> open_files = std::nullopt) {
        const auto data = dir_.path() / "data";
        std::filesystem::copy(std::filesystem::path(VEXO_SOURCE_DIR) / "examples" / "data", data,
                              std::filesystem::copy_options::recursive);
        dir_.write(
            "data/config/cleancash.json",
            fmt::format(R"({{"cleancash": {{"websocketUrl": "ws://127.0.0.1:{}/ws"}}}})", free_port()));
        dir_.write(
            "data/config/printer_service.json",
            fmt::format(R"({{"printer_service": {{"base_url": "http://127.0.0.1:{}"}}}})", free_port()));
        http_port_ = free_port();
        const std::string limit = open_files ? fmt::format("prlimit --nofile={0}:{0} -- ", *open_files) : "";
        const std::string command = fmt::format(
            "exec {}{} --data-dir {} --http 127.0.0.1:{} --ws 127.0.0.1:0 2>{}", limit, MORVANE_PROGRAM,
            shell_quoted(data.string()), http_port_, shell_quoted(stderr_path().string()));
        process_.emplace(std::vector<std::string>{"sh", "-c", command});

        const std::string started = fmt::format("Static client + config -> http://127.0.0.1:{}", http_port_);
        while (auto line = process_->read_line(std::chrono::seconds(30))) {
            if (*line == started) break;
        }
        const Json info = Json::parse(curl("/server_info.json"), nullptr, false);
        if (!info.is_discarded() && info.contains("ws_port")) ws_port_ = info["ws_port"].get<std::uint16_t>();
    }

    // The till answers once its thread has built it.
    bool ready() { return !state().is_discarded(); }

    std::uint16_t http_port() const { return http_port_; }
    std::string ws_url() const { return fmt::format("ws://127.0.0.1:{}/", ws_port_); }
    std::uint16_t ws_port() const { return ws_port_; }
    std::string url(std::string_view path) const {
        return fmt::format("http://127.0.0.1:{}{}", http_port_, path);
    }
    std::filesystem::path stderr_path() const { return dir_.path() / "err.log"; }
    std::string stderr_text() const { return read_file(stderr_path()); }
    std::string journal() const {
        return read_file(dir_.path() / "data" / "journal" / "journal_z000001.ndjson");
    }
    const std::filesystem::path& scratch() const { return dir_.path(); }

    // The body of a GET, or of a POST when `body` is given; empty after the deadline.
    std::string curl(std::string_view path, const std::optional<std::string>& body = std::nullopt,
                     int max_seconds = 20) const {
        std::string command = fmt::format("curl -s --noproxy '*' --max-time {} ", max_seconds);
        if (body) {
            const auto file = dir_.path() / "body.json";
            std::ofstream(file, std::ios::binary) << *body;
            command += "--data-binary @" + shell_quoted(file.string()) + " ";
        }
        return run_command(command + shell_quoted(url(path))).output;
    }
    // The status code and body of a POST, as "413 {...}".
    std::string post_status(std::string_view path, const std::string& body) const {
        const auto file = dir_.path() / "body.json";
        std::ofstream(file, std::ios::binary) << body;
        return run_command(
                   fmt::format(
                       "curl -s --noproxy '*' --max-time 20 -w ' %{{http_code}}' --data-binary @{} {}",
                       shell_quoted(file.string()), shell_quoted(url(path))))
            .output;
    }
    Json state() const { return Json::parse(curl("/state"), nullptr, false); }
    Json key(std::uint32_t scancode) const {
        (void)curl("/key_press", fmt::format(R"({{"scancode":{},"event_type":"make"}})", scancode));
        return Json::parse(
            curl("/key_press", fmt::format(R"({{"scancode":{},"event_type":"break"}})", scancode)), nullptr,
            false);
    }

  private:
    TempDir dir_;
    std::uint16_t http_port_ = 0;
    std::uint16_t ws_port_ = 0;
    std::optional<ChildProcess> process_;
};

std::string payload_text(const Json& state, const char* key) {
    if (state.is_discarded() || !state.contains("payload")) return "<not a state message>";
    const auto& v = state["payload"][key];
    return v.is_string() ? v.get<std::string>() : v.dump();
}

bool have_node_ws() {
    return std::filesystem::exists(kE2e / "node_modules" / "ws");
}

// A list of `count` zeros.
std::string zeros(std::size_t count) {
    std::string list = "[";
    for (std::size_t i = 0; i < count; ++i) list += i ? ",0" : "0";
    return list + "]";
}

TEST(hostile_till, bodies_that_are_too_large_or_too_deep_are_refused_and_the_till_goes_on) {
    TillProgram till;
    ASSERT_TRUE(till.ready()) << till.stderr_text();

    const std::string nested_64 = std::string(63, '[') + std::string(63, ']');
    const std::string nested_65 = std::string(64, '[') + std::string(64, ']');
    const auto scan = [](const std::string& extra) {
        return R"({"device_type":"scanner","value":"7310865004703","x":)" + extra + "}";
    };
    struct Case {
        std::string body;
        std::string answer;  // status, then the body unless the till answers with its state
    };
    const Case cases[] = {
        {scan('"' + std::string(1024 * 1024, 'a') + '"'), R"({"error":"body too large"} 413)"},
        {scan('"' + std::string(64 * 1024, 'a') + '"'), R"({"error":"body too large"} 413)"},
        {scan(nested_65), R"({"error":"invalid JSON body"} 400)"},
        {std::string(100000, '[') + std::string(100000, ']'), R"({"error":"body too large"} 413)"},
        {std::string(30000, '[') + std::string(30000, ']'), R"({"error":"invalid JSON body"} 400)"},
        {scan(nested_64), "state 200"},
        // A command is a few members: values cheap to send and costly to hold are refused before they are.
        {scan(zeros(1'040'000)), R"({"error":"body too large"} 413)"},
        {scan(zeros(30'000)), R"({"error":"body too large: too many values"} 413)"},
        {scan(zeros(250)), "state 200"},
    };
    for (const auto& c : cases) {
        std::string answer = till.post_status("/device_event", c.body);
        if (answer.ends_with(" 200") && answer.starts_with("{\"destination\"")) answer = "state 200";
        EXPECT_EQ(answer, c.answer) << c.body.substr(0, 80);
    }
    EXPECT_EQ(payload_text(till.state(), "mode"), "registering_product");
}

TEST(hostile_till, idle_connections_do_not_keep_the_browser_out) {
    TillProgram till;
    ASSERT_TRUE(till.ready()) << till.stderr_text();

    // More idle connections than there are slots, none sending a byte.
    std::vector<tovarn::tcp::Socket> idle;
    for (int i = 0; i < 300; ++i) {
        tovarn::tcp::Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(till.http_port());
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << i;
        idle.push_back(std::move(s));
    }
    // Far below the time an idle connection may wait for its head.
    const Json state = Json::parse(till.curl("/state", std::nullopt, 5), nullptr, false);
    EXPECT_EQ(payload_text(state, "mode"), "price") << "no state within 5 s";

    // The connection that waited longest was closed to make room.
    pollfd p{idle.front().fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the first idle connection is still open";
    char byte;
    EXPECT_EQ(::recv(idle.front().fd(), &byte, 1, 0), 0);
}

// Another machine (its address on lo in a network namespace of the test's
// own) floods the WebSocket port with sockets that never send their upgrade:
// they hold a quarter of the places at most and give way to a page, which is
// let in at once instead of turned away with 503.
TEST(hostile_till, silent_sockets_on_the_websocket_port_leave_the_page_its_place) {
    const testing_support::OwnNetns netns;
    if (!netns.failure().empty()) VEXO_CANNOT_RUN(netns.failure());
    TillProgram till;
    ASSERT_TRUE(till.ready()) << till.stderr_text();
    std::vector<tovarn::tcp::Socket> silent;
    for (int i = 0; i < 200; ++i) {
        silent.push_back(testing_support::connect_loopback(till.ws_port(), testing_support::another_machine));
        ASSERT_TRUE(silent.back()) << "socket " << i;
    }
    const auto page = testing_support::connect_loopback(till.ws_port());
    ASSERT_TRUE(page);
    testing_support::send_all(page.fd(), fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: Upgrade\r\n"
                                                     "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
                                                     till.ws_port()));
    std::string answer;
    char buffer[512];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answer.find("\r\n") == std::string::npos &&
           testing_support::ready_before(page.fd(), POLLIN, deadline)) {
        const ssize_t n = ::recv(page.fd(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 101 Switching Protocols");
}

TEST(hostile_till, a_flood_of_browsers_under_a_low_descriptor_limit_leaves_the_journal_its_files) {
    if (!have_node_ws()) VEXO_CANNOT_RUN("the npm package ws is not installed (run scripts/setup)");
    TillProgram till(128);
    ASSERT_TRUE(till.ready()) << till.stderr_text();

    ChildProcess flood({"node", (kE2e / "ws_flood.js").string(), till.ws_url(), "100"});
    const auto tally = flood.read_line(std::chrono::seconds(60));
    ASSERT_TRUE(tally) << "no tally from the browsers within 60 s";
    int open = 0, refused = 0, other = 0, failed = 0;
    ASSERT_EQ(std::sscanf(tally->c_str(), "open %d refused_503 %d refused_other %d failed %d", &open,
                          &refused, &other, &failed),
              4)
        << *tally;
    EXPECT_GT(open, 0) << *tally;
    EXPECT_LE(open, 64) << *tally;
    EXPECT_GT(refused, 0) << *tally;
    EXPECT_EQ(other, 0) << *tally;

    // 25:00 on the coffee button, with every admitted browser still connected.
    for (const std::uint32_t digit : {202u, 205u}) (void)till.key(digit);
    const Json sold = till.key(5000);
    EXPECT_EQ(payload_text(sold, "last_error"), "null") << sold.dump();
    EXPECT_EQ(payload_text(sold, "cart_lines"), R"([{"group_name":"Kaffe","amount_minor":2500}])");
    EXPECT_NE(till.journal().find(R"("event_type":"LINE_ADDED")"), std::string::npos) << till.journal();
    EXPECT_NE(till.stderr_text().find(
                  "! Few file descriptors: at most 32 browsers and 32 HTTP connections at once\n"),
              std::string::npos)
        << till.stderr_text();
}

TEST(hostile_till, a_scanner_value_of_kilobytes_is_refused_with_its_length) {
    TillProgram till;
    ASSERT_TRUE(till.ready()) << till.stderr_text();
    struct Case {
        std::size_t length;
        std::string last_error;
        std::string mode;
    };
    const Case cases[] = {
        {8192, "Värdet från scanner är för långt (8192 byte)", "price"},
        {4097, "Värdet från scanner är för långt (4097 byte)", "price"},
        {4096, "null", "registering_product"},
    };
    for (const auto& c : cases) {
        const Json state = Json::parse(
            till.curl("/device_event",
                      fmt::format(R"({{"device_type":"scanner","value":"{}"}})", std::string(c.length, '7'))),
            nullptr, false);
        EXPECT_EQ(payload_text(state, "last_error"), c.last_error) << c.length;
        EXPECT_EQ(payload_text(state, "mode"), c.mode) << c.length;
    }
}

TEST(hostile_till, long_malformed_messages_are_logged_short_and_at_most_once_a_second) {
    if (!have_node_ws()) VEXO_CANNOT_RUN("the npm package ws is not installed (run scripts/setup)");
    TillProgram till;
    ASSERT_TRUE(till.ready()) << till.stderr_text();
    ChildProcess browser({"node", (kE2e / "till_ws_client.js").string(), till.ws_url()});
    const auto say = [&](const std::string& line) {
        browser.write(line + "\n");
        return browser.read_line(std::chrono::seconds(20)).value_or("<no answer>");
    };
    ASSERT_EQ(say("open a"), "open a");
    ASSERT_TRUE(say("next a").starts_with("msg a ")) << "no first state";

    const std::string bad = "x" + std::string(59999, 'y');
    constexpr int kSent = 20;
    for (int i = 0; i < kSent; ++i) ASSERT_EQ(say("send a " + bad), "sent a") << i;
    // The answer to a good message comes after every bad one was read.
    ASSERT_EQ(say(R"(send a {"type":"select_tab","payload":{"tab_index":0}})"), "sent a");
    ASSERT_TRUE(say("next a").starts_with("msg a ")) << "no state after select_tab";

    const std::string err = till.stderr_text();
    const std::string line =
        "[WS] ignoring malformed message: x" + std::string(199, 'y') + " ... (60000 byte)\n";
    EXPECT_NE(err.find(line), std::string::npos) << err.substr(0, 2000);
    std::size_t lines = 0;
    for (auto at = err.find("[WS] ignoring malformed message"); at != std::string::npos;
         at = err.find("[WS] ignoring malformed message", at + 1)) {
        ++lines;
    }
    EXPECT_GE(lines, 1u);
    EXPECT_LT(lines, static_cast<std::size_t>(kSent)) << "every message was logged";
    EXPECT_LT(err.size(), 20000u) << "the log holds whole messages";
}

}  // namespace
