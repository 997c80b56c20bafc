#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "src/bin/morvane/till_command.hpp"
#include "src/bin/morvane/till_thread.hpp"
#include "src/bin/morvane/ws_registry.hpp"
#include "src/bin/morvane/ws_server.hpp"
#include "src/data_paths.hpp"
#include "src/tcp.hpp"
#include "src/till_startup.hpp"
#include "tests/pellico/ws_client.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/temp_dir.hpp"

// A digit key from one browser until every connected browser has the state
// after it, over the till program's WebSocket, with 100 lines on the receipt;
// p50 and p99 per key event. Against, in the same run, the same key message
// answered with the same state message by a bare Beast WebSocket server, each
// browser its own answer, so that the ratio does not depend on the machine.
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;
using pellico_test::WsClient;

constexpr int kLines = 100;

void report_p99(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["p50_us"] = micros[micros.size() / 2];
}

double since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The till of a copy of the sample data directory on its thread, its
// WebSocket server on a loopback port.
class TillProgram {
  public:
    TillProgram() {
        const auto sample = std::filesystem::path(VEXO_SOURCE_DIR) / "examples" / "data" / "config";
        std::filesystem::copy(sample, dir_.path() / "config", std::filesystem::copy_options::recursive);
        dir_.write("config/cleancash.json", R"({"cleancash": {"websocketUrl": "ws://127.0.0.1:)" +
                                                std::to_string(testing_support::unused_loopback_port()) +
                                                R"(/ws"}})");
        std::filesystem::remove(dir_.path() / "config" / "printer_service.json");
        const auto paths = tovarn::data_paths::DataPaths::from_data_dir(dir_.path());
        std::fflush(stdout);
        auto till = tovarn::till_startup::build_till(paths.startup(), "");
        for (int i = 0; i < kLines; ++i) {
            tovarn::receipt::ReceiptLine line;
            line.product_group_number = 1;
            line.product_group_name = "Kaffe";
            line.amount_minor = 2500 + i;
            line.unit_price_minor = line.amount_minor;
            line.vat_rate = 0.12;
            line.event_id = static_cast<std::uint64_t>(i + 1);
            till.receipt.lines.push_back(line);
        }
        auto [sender, receiver] = base::channel::make<morvane::TillCommand>();
        auto registry = std::make_shared<morvane::ws::ClientRegistry>();
        till_thread_ = std::thread(morvane::run_till_thread, std::move(till), std::nullopt,
                                   std::move(receiver), registry, paths.key_bindings_path);
        auto context = std::make_shared<morvane::ws::WsContext>();
        context->till = std::move(sender);
        context->registry = registry;
        port_ = tovarn::tcp::local_port(listener_).value();
        server_ =
            std::jthread([this, context = std::shared_ptr<const morvane::ws::WsContext>(context)](
                             std::stop_token stop) { morvane::ws::accept_loop(listener_, context, stop); });
    }
    ~TillProgram() {
        server_ = {};
        till_thread_.join();
    }
    std::uint16_t port() const { return port_; }

  private:
    testing_support::TempDir dir_;
    tovarn::tcp::Socket listener_ = tovarn::tcp::listen("127.0.0.1:0").value();
    std::uint16_t port_ = 0;
    std::thread till_thread_;
    std::jthread server_;
};

void keypress(benchmark::State& state) {
    TillProgram till;
    std::vector<std::unique_ptr<WsClient>> browsers;
    for (int i = 0; i < state.range(0); ++i) {
        browsers.push_back(std::make_unique<WsClient>(till.port()));
        if (!browsers.back()->receive()) return state.SkipWithError("no state on connecting");
    }
    std::vector<double> micros;
    std::size_t bytes = 0;
    int n = 0;
    for (auto _ : state) {
        // A digit's release types it; every tenth key is the clear key, so the
        // entry stays short.
        const int scancode = ++n % 10 == 0 ? 212 : 201;
        for (const char* event : {"make", "break"}) {
            const auto start = Clock::now();
            browsers[0]->send_text(R"({"type":"key_press","payload":{"scancode":)" +
                                   std::to_string(scancode) + R"(,"event_type":")" + event + R"("}})");
            for (auto& b : browsers) {
                const auto got = b->receive();
                if (!got) return state.SkipWithError("a browser got no state");
                bytes = got->size();
            }
            micros.push_back(since(start));
        }
    }
    state.counters["state_bytes"] = static_cast<double>(bytes);
    report_p99(state, micros);
}

// The state message that a browser gets from the till on connecting.
std::string state_message() {
    TillProgram till;
    WsClient browser(till.port());
    auto state = browser.receive();
    browser.close();
    return state.value_or("");
}

// A bare WebSocket server that answers every message with the given one: one
// thread per connection, sync reads and writes.
class EchoServer {
  public:
    explicit EchoServer(std::string answer)
        : answer_(std::move(answer)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this] {
            for (;;) {
                asio::ip::tcp::socket socket(io_);
                boost::system::error_code error;
                acceptor_.accept(socket, error);
                if (error) return;
                socket.set_option(asio::ip::tcp::no_delay(true), error);
                connections_.emplace_back([this, socket = std::move(socket)]() mutable {
                    websocket::stream<asio::ip::tcp::socket> ws(std::move(socket));
                    boost::system::error_code e;
                    ws.accept(e);
                    boost::beast::flat_buffer buffer;
                    while (!e) {
                        ws.read(buffer, e);
                        if (e) break;
                        ws.text(true);
                        ws.write(asio::buffer(answer_), e);
                        buffer.consume(buffer.size());
                    }
                });
            }
        });
    }
    ~EchoServer() {
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // wakes the blocked accept
        thread_.join();
        for (auto& c : connections_) c.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::size_t answer_bytes() const { return answer_.size(); }

  private:
    const std::string answer_;
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
    std::vector<std::thread> connections_;
};

void echo(benchmark::State& state) {
    std::vector<double> micros;
    {
        EchoServer server(state_message());
        if (server.answer_bytes() == 0) return state.SkipWithError("no state to answer with");
        std::vector<std::unique_ptr<WsClient>> browsers;
        for (int i = 0; i < state.range(0); ++i)
            browsers.push_back(std::make_unique<WsClient>(server.port()));
        const std::string key = R"({"type":"key_press","payload":{"scancode":201,"event_type":"make"}})";
        for (auto _ : state) {
            const auto start = Clock::now();
            for (auto& b : browsers) b->send_text(key);
            for (auto& b : browsers) {
                if (!b->receive()) return state.SkipWithError("no echo");
            }
            micros.push_back(since(start));
        }
        for (auto& b : browsers) b->close();
        state.counters["state_bytes"] = static_cast<double>(server.answer_bytes());
    }
    report_p99(state, micros);
}

}  // namespace

// Targets for the key over the echo, 3 browsers: p50 at most 2×, p99 at
// most 3×; 10 browsers: at most 4×. Both take 2,000 samples, so that the p99
// is not the mere fourth-worst of a few hundred.
BENCHMARK(echo)->Arg(1)->Arg(3)->Arg(10)->Iterations(2000)->UseRealTime();
BENCHMARK(keypress)->Arg(1)->Arg(3)->Arg(10)->Iterations(1000)->UseRealTime();
