// One registration through default_verifier against the in-process control
// unit (a fresh connection, the WebSocket handshake, SIQ, ST, RH and SQ),
// against a fresh loopback TCP connection carrying the same four requests and
// answers as plain bytes, in the same run. The counter "ratio" is ours over
// the plain exchange; the target is at most 4 (a delayed-ACK stall would show
// as far more).
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/seconds_since.hpp"
#include "src/ccsp.hpp"
#include "src/cleancash_client.hpp"
#include "tests/support/control_unit_fake.hpp"
#include "tests/support/loopback.hpp"

namespace {

using testing_support::ccsp_frame;
using testing_support::sample_sale;
using namespace tovarn::cleancash_client;

// Reads up to and including the next carriage return, which ends every frame.
bool read_frame(int fd) {
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1) {
        if (c == '\r') return true;
    }
    return false;
}

// Answers each connection's four requests with the given bytes, as the unit would.
class PlainExchange {
  public:
    explicit PlainExchange(std::vector<std::string> answers) : answers_(std::move(answers)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0 || stop_) {
                    if (c >= 0) ::close(c);
                    return;
                }
                for (const auto& answer : answers_) {
                    if (!read_frame(c)) break;
                    testing_support::send_all(c, answer);
                }
                ::close(c);
            }
        });
    }
    ~PlainExchange() {
        stop_ = true;
        (void)testing_support::connect_loopback(port_);
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

  private:
    std::vector<std::string> answers_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

using bench_support::seconds_since;

void cleancash_roundtrip(benchmark::State& state) {
    testing_support::ControlUnitFake unit;
    auto verify = default_verifier(unit.url());
    const std::vector<std::string> requests = {ccsp_frame("SIQ"), ccsp_frame("ST"),
                                               ccsp_frame("RH", receipt_fields(sample_sale())),
                                               ccsp_frame("SQ")};
    PlainExchange plain({ccsp_frame("SIR", {"0", "0"}), ccsp_frame("ACK"), ccsp_frame("ACK"),
                         ccsp_frame("SR", {"SIMULATOR-0001", "SIMULATOR-000001-00000000"})});

    double ours = 0;
    double baseline = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto result = verify(sample_sale());
        if (!result) state.SkipWithError(result.error().c_str());
        ours += seconds_since(start);

        const auto plain_start = std::chrono::steady_clock::now();
        auto socket = testing_support::connect_loopback(plain.port());
        for (const auto& request : requests) {
            testing_support::send_all(socket.fd(), request);
            if (!read_frame(socket.fd())) state.SkipWithError("the plain exchange ended early");
        }
        baseline += seconds_since(plain_start);
    }
    state.counters["ours_us"] = ours * 1e6 / static_cast<double>(state.iterations());
    state.counters["plain_us"] = baseline * 1e6 / static_cast<double>(state.iterations());
    state.counters["ratio"] = ours / baseline;
}

}  // namespace

BENCHMARK(cleancash_roundtrip)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();
