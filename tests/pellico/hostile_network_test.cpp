// The print server against other machines on the shop's network and a page
// that points its own name at this machine (DNS rebinding): a Host that does
// not name this machine is refused before any route, and connections that
// are opened and never used, or whose answers are never read, keep neither
// the till's prints nor this machine's downloads out, nor take the
// descriptors this machine needs to reach the service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/socket.h>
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
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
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

// The bytes that sockets on `port` (the server's ends, in this thread's
// network namespace) have queued and not had taken by their peers.
std::size_t bytes_queued_from(std::uint16_t port) {
    std::ifstream table("/proc/thread-self/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    std::size_t queued = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (std::stoul(local.substr(local.find(':') + 1), nullptr, 16) != port) continue;
        queued += std::stoul(queues.substr(0, queues.find(':')), nullptr, 16);
    }
    return queued;
}

// Raises this process's limit on open files to `wanted` where the hard
// limit allows; gives the limit in force.
rlim_t open_files_at_least(rlim_t wanted) {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return 0;
    if (files.rlim_cur < wanted && files.rlim_max >= wanted) {
        files.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &files) != 0) return 0;
    }
    return files.rlim_cur;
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
    // With other machines' addresses at hand: everything in a network
    // namespace of the test's own, where those addresses are on lo.
    explicit hostile_network_pellico(const std::vector<std::string>& other_machines)
        : netns(std::make_unique<testing_support::OwnNetns>(other_machines)) {}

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
    hostile_network_pellico_beside_another_machine()
        : hostile_network_pellico({std::string(testing_support::another_machine) + "/32"}) {}
};

// Four other machines of the shop's network (198.18.1.1 to .4).
class hostile_network_pellico_beside_four_machines : public hostile_network_pellico {
  protected:
    hostile_network_pellico_beside_four_machines() : hostile_network_pellico({"198.18.1.0/24"}) {}
    static std::string machine(int i) { return "198.18.1." + std::to_string(1 + i); }
};

// 1,100 connections from another machine that never send a request: they
// take no more than that machine's share, so the till's print is answered at
// once, not when the first of them time out.
TEST_F(hostile_network_pellico_beside_another_machine, IdleConnectionsOfAnotherMachineLeaveThePrintsServed) {
    ASSERT_GE(open_files_at_least(4096), 4096u) << "two descriptors per connection, both ends in this process";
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

// 128 clients of four other machines, each machine within its share, ask for
// a large archived file and never read it, so that they hold every piece of
// sending memory they may take until their write bound ends. A download of
// this machine's own takes the pieces kept for it and does not wait for them.
TEST_F(hostile_network_pellico_beside_four_machines, ThisMachinesDownloadDoesNotWaitForPiecesOtherMachinesHold) {
    constexpr std::size_t large = 32 * 1024 * 1024;
    constexpr std::size_t local = 2 * 1024 * 1024;
    dir.write("export/Z1/stor.pdf", std::string(large, 'x'));
    dir.write("export/Z1/lokal.pdf", std::string(local, 'y'));
    std::vector<tovarn::tcp::Socket> readers;
    for (int m = 0; m < 4; ++m) {
        for (int i = 0; i < 32; ++i) {
            readers.push_back(testing_support::connect_loopback(port, machine(m).c_str()));
            ASSERT_TRUE(readers.back()) << machine(m) << " connection " << i;
            // A small window, so that the server's writes block after a few bytes.
            const int window = 4096;
            ::setsockopt(readers.back().fd(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
            testing_support::send_all(readers.back().fd(), request("GET", "/export/Z1/stor.pdf", addr), 10s);
        }
    }
    // Until the server has filled their sockets' buffers and each of its
    // writes waits on a peer that does not read.
    for (std::size_t queued = 0, still = 0, i = 0; still < 5 && i < 150; ++i) {
        std::this_thread::sleep_for(200ms);
        const std::size_t now = bytes_queued_from(port);
        still = now == queued && now > 0 ? still + 1 : 0;
        queued = now;
    }

    const auto started = std::chrono::steady_clock::now();
    const auto answer = ask(port, request("GET", "/export/Z1/lokal.pdf", addr), nullptr, 10s);
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
    const auto body = answer.find("\r\n\r\n");
    EXPECT_EQ(body == std::string::npos ? 0 : answer.size() - body - 4, local)
        << "of this machine's download in " << took << " s";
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

// The printer service as a program, started by `sh -c` after `limits`
// (ulimit commands), printing on `printer`, its export archive in `dir`.
struct LimitedService {
    LimitedService(const std::string& limits, const testing_support::RecordingPrinter& printer, const TempDir& dir)
        : port(testing_support::free_port()), log(dir.path() / "pellico.err") {
        const std::string command = limits + " && exec " + testing_support::shell_quoted(PELLICO_PROGRAM) +
                                    " --printer-only --http 127.0.0.1:" + std::to_string(port) +
                                    " --net-printer " + printer.address() + " --export-dir " +
                                    testing_support::shell_quoted((dir.path() / "export").string()) + " 2>" +
                                    testing_support::shell_quoted(log.string());
        process.emplace(std::vector<std::string>{"/bin/sh", "-c", command});
        for (int i = 0; i < 1000 && !up; ++i) {
            up = process->started() && static_cast<bool>(testing_support::connect_loopback(port));
            if (!up) std::this_thread::sleep_for(10ms);
        }
    }

    // Its descriptors now open.
    std::size_t open_descriptors() const {
        const fs::path fds = "/proc/" + std::to_string(process->pid()) + "/fd";
        std::error_code error;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(fds, error), fs::directory_iterator()));
    }

    std::uint16_t port;
    fs::path log;
    std::optional<testing_support::ChildProcess> process;
    bool up = false;
};

// Started where the shell left the soft limit at 1,024, the service raises it
// to the hard limit, as the till does.
TEST(hostile_network_pellico_program, RaisesItsOpenFileLimitToTheHardLimit) {
    TempDir dir;
    testing_support::RecordingPrinter printer;
    const LimitedService service("ulimit -Sn 1024 && ulimit -Hn 4096", printer, dir);
    ASSERT_TRUE(service.up) << TempDir::read(service.log);
    std::ifstream limits("/proc/" + std::to_string(service.process->pid()) + "/limits");
    std::string line;
    while (std::getline(limits, line) && !line.starts_with("Max open files")) {
    }
    EXPECT_THAT(line, testing::MatchesRegex("Max open files +4096 +4096 +files *"));
}

// Started under a limit of 1,024 open files that it cannot raise (the hard
// limit too), the service meets 1,040 clients of 130 other machines, each
// machine within its share, that ask for a large archived file and never
// read it. They get no more descriptors than leave this machine's reserve,
// so its GET /status is answered at once, not when their bounds end.
TEST(hostile_network_pellico_program, OtherMachinesLeaveDescriptorsForThisMachine) {
    testing_support::OwnNetns netns({"198.18.1.0/24"});
    if (!netns.failure().empty()) VEXO_CANNOT_RUN(netns.failure());
    ASSERT_GE(open_files_at_least(4096), 4096u) << "a descriptor for each client";
    TempDir dir;
    dir.write("export/Z1/stor.pdf", std::string(8 * 1024 * 1024, 'x'));
    testing_support::RecordingPrinter printer;
    LimitedService service("ulimit -n 1024", printer, dir);
    ASSERT_TRUE(service.up) << TempDir::read(service.log);
    const std::string host = "127.0.0.1:" + std::to_string(service.port);

    std::vector<tovarn::tcp::Socket> readers;
    for (int machine = 1; machine <= 130; ++machine) {
        const std::string from = "198.18.1." + std::to_string(machine);
        for (int i = 0; i < 8; ++i) {
            readers.push_back(testing_support::connect_loopback(service.port, from.c_str()));
            ASSERT_TRUE(readers.back()) << from << " connection " << i;
            const int window = 4096;
            ::setsockopt(readers.back().fd(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
            testing_support::send_all(readers.back().fd(), request("GET", "/export/Z1/stor.pdf", host), 10s);
        }
    }
    // Until the service has taken what it takes of them.
    std::size_t open = 0;
    for (int still = 0, i = 0; still < 5 && i < 100; ++i) {
        std::this_thread::sleep_for(200ms);
        const std::size_t now = service.open_descriptors();
        still = now == open ? still + 1 : 0;
        open = now;
    }

    const auto started = std::chrono::steady_clock::now();
    const auto answer = ask(service.port, request("GET", "/status", host), nullptr, 10s);
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK")
        << "after " << took << " s, the service holding " << open << " descriptors; it wrote:\n"
        << TempDir::read(service.log);
}

}  // namespace
