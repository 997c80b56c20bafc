// The print server against another machine on the shop's network and a page
// that points its own name at this machine (DNS rebinding): a Host that does
// not name this machine is refused before any route, and connections that
// are opened and never used, or whose answers are never read, do not keep
// the till's prints out.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/src/peer_slots.hpp"
#include "pellico/src/http_server.hpp"
#include "pellico/src/print_server.hpp"
#include "pellico/src/runtime.hpp"
#include "tests/pellico/fixtures.hpp"
#include "tests/pellico/printer_listeners.hpp"
#include "tests/pellico/router_server.hpp"
#include "tests/support/cannot_run.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/own_netns.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempDir;

// The connection from `from` (an address on lo), the request sent; the
// answer read within `limit`.
std::string ask(std::uint16_t port, const std::string& request, const char* from = nullptr,
                std::chrono::seconds limit = 10s) {
    const auto socket = testing_support::connect_loopback(port, from);
    if (!socket) return "<no connection>";
    testing_support::send_all(socket.fd(), request, limit);
    return testing_support::read_to_end(socket.fd(), limit);
}

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// This process's resident memory in bytes (VmRSS in /proc/self/status).
std::size_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
    }
    ADD_FAILURE() << "no VmRSS in /proc/self/status";
    return 0;
}

std::string request(const std::string& method, const std::string& path, const std::string& host,
                    const std::string& body = {}) {
    return method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
           "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The service as it runs: its print server on 127.0.0.1, a network printer
// that records what it is sent, an export archive with one voucher.
class hostile_network_pellico : public testing::Test {
  protected:
    hostile_network_pellico() = default;
    // With another machine's address at hand: everything in a network
    // namespace of the test's own, where that address is on lo.
    explicit hostile_network_pellico(bool beside_another_machine)
        : netns(beside_another_machine ? std::make_unique<testing_support::OwnNetns>() : nullptr) {}

    void SetUp() override {
        if (netns && !netns->failure().empty()) VEXO_CANNOT_RUN(netns->failure());
        dir.write("export/Z1/bokforing.si", "#FLAGGA 0\n");
        port = testing_support::unused_loopback_port();
        addr = "127.0.0.1:" + std::to_string(port);
        pellico::config::Config config;
        config.http_addr = addr;
        config.net_printer = printer.address();
        config.asset_dir = dir.path() / "assets";
        config.export_dir = dir.path() / "export";
        boost::asio::co_spawn(runtime->executor(), pellico::http_server::run_http_server_with(config, std::nullopt),
                              boost::asio::detached);
        ASSERT_TRUE(testing_support::StderrCapture::eventually(
            [&] { return log.count("[HTTP] Print server listening on http://" + addr) == 1; }))
            << log.text();
    }

    std::unique_ptr<testing_support::OwnNetns> netns;  // first: the service and its printer start inside it
    testing_support::StderrCapture log;
    TempDir dir;
    testing_support::RecordingPrinter printer;
    std::unique_ptr<pellico::runtime::Runtime> runtime = std::move(pellico::runtime::Runtime::start()).value();
    std::uint16_t port = 0;
    std::string addr;
    const std::string layout = pellico_test::fixture("qr_receipt.json");
};

TEST_F(hostile_network_pellico, AHostThatDoesNotNameThisMachineIsRefusedBeforeAnyRoute) {
    struct Case {
        std::string method, path, body;
    };
    const std::vector<Case> cases = {
        {"POST", "/print_layout", layout}, {"POST", "/export/Z1/bokforing.si", "#FLAGGA 1\n"},
        {"POST", "/export/Z9/falsk.si", "#FLAGGA 1\n"}, {"GET", "/export", ""}, {"GET", "/export/Z1", ""},
        {"GET", "/export/Z1/bokforing.si", ""}, {"POST", "/open_drawer", ""}, {"GET", "/status", ""},
    };
    const std::string port_text = std::to_string(port);
    for (const std::string& host : std::vector<std::string>{"rebind.example:8080", "rebind.example:" + port_text,
                                                             "127.0.0.1.rebind.example:" + port_text,
                                                             "0.0.0.0:" + port_text}) {
        for (const auto& c : cases) {
            const auto answer = ask(port, request(c.method, c.path, host, c.body));
            EXPECT_EQ(status_line(answer), "HTTP/1.1 403 Forbidden") << c.method << " " << c.path << " for " << host;
        }
    }
    EXPECT_TRUE(printer.events().empty()) << "a printer was opened";
    EXPECT_EQ(TempDir::read(dir.path() / "export/Z1/bokforing.si"), "#FLAGGA 0\n");
    EXPECT_FALSE(fs::exists(dir.path() / "export/Z9"));

    // The names of this machine are answered as before.
    std::array<char, 256> name{};
    ASSERT_EQ(::gethostname(name.data(), name.size() - 1), 0);
    const std::string host_name = name.data();
    for (const std::string& host :
         std::vector<std::string>{addr, "localhost:" + port_text, "LOCALHOST", host_name + ":" + port_text,
                                  host_name.substr(0, host_name.find('.')) + ".local:" + port_text}) {
        EXPECT_EQ(status_line(ask(port, request("GET", "/export", host))), "HTTP/1.1 200 OK") << host;
    }
    EXPECT_EQ(status_line(ask(port, request("POST", "/print_layout", addr, layout))), "HTTP/1.1 200 OK");
    EXPECT_TRUE(printer.wait_closed(1));
}

class hostile_network_pellico_beside_another_machine : public hostile_network_pellico {
  protected:
    hostile_network_pellico_beside_another_machine() : hostile_network_pellico(true) {}
};

// 1,100 connections from another machine that never send a request: they
// take no more than that machine's share, so the till's print is answered at
// once, not when the first of them time out.
TEST_F(hostile_network_pellico_beside_another_machine, IdleConnectionsOfAnotherMachineLeaveThePrintsServed) {
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < 4096 && files.rlim_max >= 4096) {
        files.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    ASSERT_GE(files.rlim_cur, 4096u) << "two descriptors per connection, both ends in this process";
    std::vector<tovarn::tcp::Socket> idle;
    for (int i = 0; i < 1100; ++i) {
        idle.push_back(testing_support::connect_loopback(port, testing_support::another_machine));
        ASSERT_TRUE(idle.back()) << "connection " << i;
    }
    EXPECT_EQ(status_line(ask(port, request("POST", "/print_layout", addr, layout))), "HTTP/1.1 200 OK");
    // The other machine itself is served too, in place of its idle ones,
    // once they have had the time a new connection gets to send its head.
    std::this_thread::sleep_for(base::PeerSlots::Limits{}.grace);
    EXPECT_EQ(status_line(ask(port, request("GET", "/export", addr), testing_support::another_machine)),
              "HTTP/1.1 200 OK");
}

// Clients of another machine that ask for a large archived file and never
// read it: the server holds no more of them than that machine's share (32),
// ending the longest waiting ones as more come, instead of keeping every
// answer in memory until the write time-out; the till is served meanwhile.
TEST_F(hostile_network_pellico_beside_another_machine, ClientsThatNeverReadTheirAnswersHoldOnlyTheirShare) {
    dir.write("export/Z1/stor.pdf", std::string(16 * 1024 * 1024, 'x'));
    std::vector<tovarn::tcp::Socket> readers;
    for (int i = 0; i < 48; ++i) {
        readers.push_back(testing_support::connect_loopback(port, testing_support::another_machine));
        ASSERT_TRUE(readers.back()) << "connection " << i;
        testing_support::send_all(readers.back().fd(), request("GET", "/export/Z1/stor.pdf", addr), 10s);
    }
    // Its files read and written by then, the server prints (a loaded machine
    // may take its time: what counts is the share below).
    EXPECT_EQ(status_line(ask(port, request("POST", "/print_layout", addr, layout), nullptr, 60s)),
              "HTTP/1.1 200 OK");
    // Read now, the ones that were ended give what the buffers held.
    const std::size_t cut_short = testing_support::closed_short(readers, 16 * 1024 * 1024, 20s);
    EXPECT_EQ(cut_short, 16u) << "readers of that machine beyond its share of 32 were not ended";
}

// Clients of another machine that ask for a large archived file and never
// read it: the file is sent from disk in bounded pieces, so the server's
// memory does not grow by the file's size for each of them.
TEST_F(hostile_network_pellico, ALargeFileIsSentInBoundedPiecesToClientsThatNeverRead) {
    constexpr std::size_t file_size = 16 * 1024 * 1024;
    constexpr int clients = 24;  // within the share of one address
    dir.write("export/Z1/stor.pdf", std::string(file_size, 'x'));
    const std::size_t idle = resident_bytes();
    std::vector<tovarn::tcp::Socket> readers;
    for (int i = 0; i < clients; ++i) {
        readers.push_back(testing_support::connect_loopback(port, "127.0.0.2"));
        ASSERT_TRUE(readers.back()) << "connection " << i;
        testing_support::send_all(readers.back().fd(), request("GET", "/export/Z1/stor.pdf", addr), 10s);
    }
    // The answers are begun at once; the most memory they take, looked at for a while.
    std::size_t most = 0;
    for (int i = 0; i < 100; ++i) {
        most = std::max(most, resident_bytes());
        std::this_thread::sleep_for(20ms);
    }
    const std::size_t grown = most > idle ? most - idle : 0;
    EXPECT_LT(grown, 64u * 1024 * 1024) << "held for " << clients << " clients of a " << file_size << "-byte file";
    EXPECT_EQ(status_line(ask(port, request("POST", "/print_layout", addr, layout), nullptr, 60s)),
              "HTTP/1.1 200 OK");
    // A client that reads gets the whole file.
    const auto whole = ask(port, request("GET", "/export/Z1/stor.pdf", addr), nullptr, 60s);
    EXPECT_EQ(status_line(whole), "HTTP/1.1 200 OK");
    EXPECT_EQ(whole.size() - whole.find("\r\n\r\n") - 4, file_size);
}

}  // namespace
