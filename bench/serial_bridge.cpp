#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include "pellico/src/runtime.hpp"
#include "pellico/src/serial_bridge.hpp"
#include "tests/pellico/ws_client.hpp"
#include "tests/support/http_test_server.hpp"
#include "tests/support/pty_pair.hpp"
#include "tests/support/temp_dir.hpp"

// 1 MiB from the far end of a pty pair to WebSocket clients of the serial
// bridge, in 64 KiB steps, each step sent once every reading client got the
// one before; against the same steps read straight from a pty pair in the
// same run, so that the ratio does not depend on the machine.
namespace {

namespace asio = boost::asio;
using testing_support::FarEnd;
using testing_support::PtyPair;
using testing_support::TempDir;

constexpr std::size_t step = 64 * 1024;
constexpr std::size_t total = 1024 * 1024;

void run_steps(benchmark::State& state, FarEnd& far, const std::vector<pellico_test::WsClient*>& readers,
               FarEnd* direct) {
    const std::string piece(step, 's');
    for (auto _ : state) {
        for (std::size_t sent = 0; sent < total; sent += step) {
            // Written while read: a pty pair holds far less than a step.
            auto writing = std::async(std::launch::async, [&] { far.write(piece); });
            for (auto* reader : readers) {
                if (reader->receive_bytes(step).size() != step) state.SkipWithError("a client lost bytes");
            }
            if (direct != nullptr && direct->read(step).size() != step)
                state.SkipWithError("the pty lost bytes");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

void pty_baseline(benchmark::State& state) {
    TempDir dir;
    PtyPair line(dir.path() / "dev", dir.path() / "far");
    if (!line.plug()) return state.SkipWithError("socat made no pty pair");
    FarEnd device(line.device()), far(line.far());
    run_steps(state, far, {}, &device);
}

// `stalled`: a third client that never reads.
void bridge(benchmark::State& state, bool stalled) {
    TempDir dir;
    PtyPair line(dir.path() / "dev", dir.path() / "far");
    if (!line.plug()) return state.SkipWithError("socat made no pty pair");
    auto runtime = pellico::runtime::Runtime::start();
    if (!runtime) return state.SkipWithError(runtime.error().c_str());
    pellico::config::Config config;
    config.serial = {line.device().string(), 115200};
    auto hub = asio::co_spawn((*runtime)->executor(), pellico::serial_bridge::start_serial_hub(config),
                              asio::use_future)
                   .get();
    const auto port = testing_support::unused_loopback_port();
    asio::co_spawn((*runtime)->executor(),
                   pellico::serial_bridge::serve_serial_bridge("127.0.0.1:" + std::to_string(port), hub),
                   asio::detached);
    std::unique_ptr<pellico_test::WsClient> one, two;
    for (int i = 0; i < 100 && !(one && one->is_open()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // until the bridge listens
        one = std::make_unique<pellico_test::WsClient>(port);
    }
    two = std::make_unique<pellico_test::WsClient>(port);
    [[maybe_unused]] const auto idle =
        stalled ? std::make_unique<pellico_test::WsClient>(port, 4096) : nullptr;
    if (!one->is_open() || !two->is_open()) return state.SkipWithError("the bridge took no clients");
    // A client subscribes just after its handshake: let that happen before the port speaks.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    FarEnd far(line.far());
    run_steps(state, far, {one.get(), two.get()}, nullptr);
    hub.reset();  // the port's descriptors go before the runtime that serves them
    (*runtime)->shutdown();
}

void pty_pair_read_directly(benchmark::State& state) {
    pty_baseline(state);
}
void bridge_to_two_clients(benchmark::State& state) {
    bridge(state, false);
}
void bridge_to_two_clients_beside_a_stalled_one(benchmark::State& state) {
    bridge(state, true);
}

BENCHMARK(pty_pair_read_directly)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(bridge_to_two_clients)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(bridge_to_two_clients_beside_a_stalled_one)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8)
    ->UseRealTime();

}  // namespace
