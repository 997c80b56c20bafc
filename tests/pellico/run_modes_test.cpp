#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "pellico/src/blocking.hpp"
#include "pellico/src/run_modes.hpp"
#include "pellico/src/runtime.hpp"
#include "pellico/src/watched_tasks.hpp"

namespace {

using namespace std::chrono_literals;
using pellico::ServiceResult;
using pellico::Services;
using pellico::config::Config;
using pellico::printer_file::SerialService;
using pellico::runtime::Runtime;
namespace asio = boost::asio;

// What the fake services saw and did; shared with tasks that outlive a mode.
struct Probe {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::atomic<int> alive{0};
    std::atomic<int> ticks{0};
    std::atomic<bool> job_started{false};
    std::atomic<bool> job_done{false};

    void record(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

struct Alive {
    explicit Alive(std::shared_ptr<Probe> probe) : probe(std::move(probe)) { ++this->probe->alive; }
    ~Alive() { --probe->alive; }
    std::shared_ptr<Probe> probe;
};

bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

asio::awaitable<void> pause(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// A server that runs until cancelled, counting its ticks.
asio::awaitable<ServiceResult> ticking(std::shared_ptr<Probe> probe) {
    const Alive alive(probe);
    for (;;) {
        co_await pause(5ms);
        ++probe->ticks;
    }
}

asio::awaitable<ServiceResult> ends_with(ServiceResult result) {
    co_return result;
}

asio::awaitable<ServiceResult> throws(std::string what) {
    co_await pause(0ms);
    throw std::runtime_error(what);
}

asio::awaitable<void> forwarder_returns() {
    co_return;
}

asio::awaitable<void> forwarder_ticks(std::shared_ptr<Probe> probe) {
    co_await ticking(std::move(probe));
}

asio::awaitable<Services::Hub> no_hub() {
    co_return nullptr;
}

// Every service runs until cancelled unless a test says otherwise; every call is recorded.
Services fakes(const std::shared_ptr<Probe>& probe) {
    Services services;
    services.print_server = [probe](Config config, std::optional<std::filesystem::path> path) {
        probe->record("print server " + config.http_addr + " " + (path ? path->string() : "-"));
        return ticking(probe);
    };
    services.start_hub = [probe](Config config) {
        probe->record("hub " + config.serial.port + " " + std::to_string(config.serial.baud) + " " +
                      config.ws_addr);
        return no_hub();
    };
    services.bridge = [probe](std::string addr, Services::Hub, std::vector<std::string>) {
        probe->record("bridge " + addr);
        return ticking(probe);
    };
    services.forwarder = [probe](std::string till, std::string device_type, Services::Hub) {
        probe->record("forwarder " + till + " " + device_type);
        return forwarder_ticks(probe);
    };
    services.serial_print_server = [probe](std::string port, std::uint32_t baud, std::string http,
                                           std::filesystem::path assets, std::filesystem::path exports) {
        probe->record("serial print server " + port + " " + std::to_string(baud) + " " + http + " " +
                      assets.string() + " " + exports.string());
        return ticking(probe);
    };
    return services;
}

// As when the hub's stream of received data ends.
void forwarder_returns_at_once(Services& services, const std::shared_ptr<Probe>& probe) {
    services.forwarder = [probe](std::string till, std::string device_type, Services::Hub) {
        probe->record("forwarder " + till + " " + device_type);
        return forwarder_returns();
    };
}

SerialService service(std::string port, std::string ws, std::string till_http) {
    return SerialService{true, std::move(port), 19200, std::move(ws), std::move(till_http), "skanner"};
}

// Runs a mode to its end, then checks that the tasks it released still run
// until the runtime shuts down, and no longer after.
class ModeRun {
  public:
    ModeRun() : runtime_(std::move(Runtime::start()).value()) {}

    ServiceResult run(asio::awaitable<ServiceResult> mode) { return runtime_->block_on(std::move(mode)); }

    void expect_released_tasks_run_until_shutdown(Probe& probe, int released) {
        EXPECT_EQ(probe.alive.load(), released);
        const int ticks = probe.ticks.load();
        if (released > 0) {
            EXPECT_TRUE(eventually([&] { return probe.ticks.load() > ticks + released; }));
        }
        runtime_->shutdown();
        EXPECT_EQ(probe.alive.load(), 0);
    }

    Runtime& runtime() { return *runtime_; }

  private:
    std::unique_ptr<Runtime> runtime_;
};

TEST(run_modes, services_mode_ends_with_a_failure_however_a_task_ends) {
    struct Case {
        std::function<void(Services&)> change;
        std::string expected_prefix;
        int released;
    };
    const std::vector<Case> cases = {
        {[](Services& s) { s.forwarder = [](auto...) { return forwarder_returns(); }; },
         "skannern avslutades", 2},
        {[](Services& s) { s.bridge = [](auto...) { return ends_with(base::fail("e")); }; },
         "CleanCash-bryggan: e", 2},
        {[](Services& s) { s.print_server = [](auto...) { return throws("boom"); }; },
         "HTTP-servern kraschade: task 0 panicked with message \"boom\"", 2},
    };
    for (const auto& c : cases) {
        auto probe = std::make_shared<Probe>();
        auto services = fakes(probe);
        c.change(services);
        ModeRun mode;
        const auto result = mode.run(pellico::run_with_services(
            Config{}, std::filesystem::path("p.json"), service("/dev/ttyUSB0", ":8766", ""),
            service("/dev/ttyACM0", "", "http://127.0.0.1:8090"), services));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.expected_prefix);
        mode.expect_released_tasks_run_until_shutdown(*probe, c.released);
    }
}

TEST(run_modes, services_mode_gives_each_service_a_hub_on_its_own_port) {
    auto probe = std::make_shared<Probe>();
    auto services = fakes(probe);
    forwarder_returns_at_once(services, probe);
    ModeRun mode;
    Config config;
    config.http_addr = "127.0.0.1:18080";
    const auto result = mode.run(pellico::run_with_services(
        config, std::filesystem::path("p.json"), service("/dev/ttyUSB0", ":8766", "ignored"),
        service("/dev/ttyACM0", "ignored", "http://127.0.0.1:8090"), services));
    EXPECT_EQ(result.error(), "skannern avslutades");
    EXPECT_EQ(probe->seen(), (std::vector<std::string>{
                                 "print server 127.0.0.1:18080 p.json",
                                 "hub /dev/ttyUSB0 19200 0.0.0.0:8766",
                                 "bridge 0.0.0.0:8766",
                                 "hub /dev/ttyACM0 19200 ",
                                 "forwarder http://127.0.0.1:8090 skanner",
                             }));
    mode.expect_released_tasks_run_until_shutdown(*probe, 2);
}

TEST(run_modes, services_mode_without_services_watches_the_print_server_alone) {
    auto probe = std::make_shared<Probe>();
    auto services = fakes(probe);
    services.print_server = [](auto...) {
        return ends_with(base::fail("bind 0.0.0.0:8080: Address already in use"));
    };
    ModeRun mode;
    const auto result =
        mode.run(pellico::run_with_services(Config{}, std::nullopt, std::nullopt, std::nullopt, services));
    EXPECT_EQ(result.error(), "HTTP-servern: bind 0.0.0.0:8080: Address already in use");
    EXPECT_TRUE(probe->seen().empty());
    mode.expect_released_tasks_run_until_shutdown(*probe, 0);
}

asio::awaitable<ServiceResult> prints_for_a_while(std::shared_ptr<Probe> probe) {
    auto job = [probe] {
        probe->job_started = true;
        std::this_thread::sleep_for(300ms);
        probe->job_done = true;
    };
    co_await pellico::runtime::spawn_blocking(std::move(job));
    co_return ServiceResult{};
}

asio::awaitable<ServiceResult> fails_once_printing(std::shared_ptr<Probe> probe) {
    for (int i = 0; i < 1000 && !probe->job_started; ++i) co_await pause(2ms);
    co_return base::fail("e");
}

TEST(run_modes, a_running_blocking_job_completes_before_shutdown_returns) {
    auto probe = std::make_shared<Probe>();
    auto services = fakes(probe);
    services.print_server = [probe](auto...) { return prints_for_a_while(probe); };
    services.bridge = [probe](auto...) { return fails_once_printing(probe); };
    ModeRun mode;
    const auto result = mode.run(pellico::run_with_services(
        Config{}, std::nullopt, service("/dev/ttyUSB0", ":8766", ""), std::nullopt, services));
    EXPECT_EQ(result.error(), "CleanCash-bryggan: e");
    EXPECT_TRUE(probe->job_started);
    mode.runtime().shutdown();
    EXPECT_TRUE(probe->job_done);
}

TEST(run_modes, a_blocking_job_that_throws_fails_its_caller) {
    ModeRun mode;
    const auto result = mode.run([]() -> asio::awaitable<ServiceResult> {
        try {
            auto job = []() -> int { throw std::runtime_error("printer gone"); };
            co_await pellico::runtime::spawn_blocking(std::move(job));
        } catch (const std::runtime_error& error) {
            co_return base::fail(std::string(error.what()));
        }
        co_return ServiceResult{};
    }());
    EXPECT_EQ(result.error(), "printer gone");
}

TEST(run_modes, all_services_mode_maps_the_first_server_to_end) {
    struct Case {
        std::function<void(Services&)> change;
        std::string expected;  // "" for success
    };
    const std::vector<Case> cases = {
        {[](Services& s) { s.bridge = [](auto...) { return ends_with({}); }; }, ""},
        {[](Services& s) {
             s.bridge = [](auto...) { return ends_with(base::fail("bind 0.0.0.0:8765: x")); };
         },
         "serial bridge error: bind 0.0.0.0:8765: x"},
        {[](Services& s) { s.bridge = [](auto...) { return throws("boom"); }; },
         "serial bridge task panicked: task 0 panicked with message \"boom\""},
        {[](Services& s) { s.print_server = [](auto...) { return ends_with({}); }; }, ""},
        {[](Services& s) {
             s.print_server = [](auto...) { return ends_with(base::fail("HTTP server error: e")); };
         },
         "HTTP server error: HTTP server error: e"},
        {[](Services& s) { s.print_server = [](auto...) { return throws("boom"); }; },
         "HTTP server task panicked: task 1 panicked with message \"boom\""},
    };
    for (const auto& c : cases) {
        auto probe = std::make_shared<Probe>();
        auto services = fakes(probe);
        c.change(services);
        ModeRun mode;
        Config config;
        config.ws_addr = "127.0.0.1:18765";
        const auto result = mode.run(pellico::run_all(config, std::nullopt, services));
        EXPECT_EQ(result ? "" : result.error(), c.expected);
        EXPECT_EQ(probe->seen().at(0), "hub /dev/ttyUSB0 9600 127.0.0.1:18765");
        mode.expect_released_tasks_run_until_shutdown(*probe, 1);
    }
}

TEST(run_modes, all_services_mode_starts_an_unwatched_forwarder_with_a_till_url) {
    auto probe = std::make_shared<Probe>();
    auto services = fakes(probe);
    forwarder_returns_at_once(services, probe);
    services.print_server = [](auto...) {
        return []() -> asio::awaitable<ServiceResult> {
            co_await pause(50ms);
            co_return base::fail("e");
        }();
    };
    ModeRun mode;
    Config config;
    config.till_http = "http://127.0.0.1:8090";
    const auto result = mode.run(pellico::run_all(config, std::nullopt, services));
    // The forwarder returned at once; only the print server's end ended the mode.
    EXPECT_EQ(result.error(), "HTTP server error: e");
    const auto seen = probe->seen();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "forwarder http://127.0.0.1:8090 scanner"), seen.end());
    mode.expect_released_tasks_run_until_shutdown(*probe, 1);
}

TEST(run_modes, serial_print_server_mode_with_and_without_a_cleancash_bridge) {
    const pellico::SerialPrintServer server{"/dev/ttymxc4", 38400, "0.0.0.0:8080", "assets", "export"};
    {
        auto probe = std::make_shared<Probe>();
        auto services = fakes(probe);
        services.serial_print_server = [](auto...) { return ends_with(base::fail("e")); };
        ModeRun mode;
        const auto result =
            mode.run(pellico::run_serial_http_and_optional_cleancash(server, std::nullopt, services));
        EXPECT_EQ(result.error(), "serial print server error: e");
        EXPECT_TRUE(probe->seen().empty());
        mode.expect_released_tasks_run_until_shutdown(*probe, 0);
    }
    {
        auto probe = std::make_shared<Probe>();
        auto services = fakes(probe);
        services.bridge = [probe](std::string addr, Services::Hub, std::vector<std::string>) {
            probe->record("bridge " + addr);
            return throws("gone");
        };
        ModeRun mode;
        const auto result = mode.run(pellico::run_serial_http_and_optional_cleancash(
            server, pellico::CleanCashSerialBridge{"/dev/ttymxc3", 9600, "0.0.0.0:8766", {}}, services));
        EXPECT_EQ(result.error(),
                  "CleanCash serial bridge task panicked: task 1 panicked with message \"gone\"");
        EXPECT_EQ(probe->seen(), (std::vector<std::string>{
                                     "serial print server /dev/ttymxc4 38400 0.0.0.0:8080 assets export",
                                     "hub /dev/ttymxc3 9600 0.0.0.0:8766",
                                     "bridge 0.0.0.0:8766",
                                 }));
        mode.expect_released_tasks_run_until_shutdown(*probe, 1);
    }
}

TEST(run_modes, device_forwarder_mode_succeeds_when_the_forwarder_returns) {
    auto probe = std::make_shared<Probe>();
    auto services = fakes(probe);
    forwarder_returns_at_once(services, probe);
    ModeRun mode;
    Config config;
    config.till_http = "http://kassa:8090";
    config.device_type = "rfid";
    EXPECT_TRUE(mode.run(pellico::run_device_forwarder_only(config, services)));
    EXPECT_EQ(probe->seen(), (std::vector<std::string>{"hub /dev/ttyUSB0 9600 127.0.0.1:8765",
                                                       "forwarder http://kassa:8090 rfid"}));
    EXPECT_FALSE(mode.run(pellico::run_device_forwarder_only(Config{}, services)));
}

TEST(run_modes, the_wait_takes_the_earliest_ended_task_or_any_ready_one) {
    ModeRun mode;
    const auto first_taken = [&](pellico::WatchedTasks::Choice choice) {
        return mode.run([](pellico::WatchedTasks::Choice choice) -> asio::awaitable<ServiceResult> {
            pellico::WatchedTasks tasks(co_await asio::this_coro::executor);
            auto ended = std::make_shared<std::atomic<int>>(0);
            const auto counted = [](std::shared_ptr<std::atomic<int>> count,
                                    ServiceResult result) -> asio::awaitable<ServiceResult> {
                ++*count;
                co_return result;
            };
            tasks.start(counted(ended, base::fail("first")));
            tasks.start(counted(ended, base::fail("second")));
            // Both have ended when the wait looks, however slow the machine.
            for (int i = 0; i < 5000 && *ended < 2; ++i) co_await pause(1ms);
            co_await pause(20ms);
            const auto end = co_await tasks.wait(choice);
            co_return base::fail(end ? end->text : "interrupt");
        }(choice));
    };
    int second = 0;
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(first_taken(pellico::WatchedTasks::Choice::EarliestTask).error(), "first");
        if (first_taken(pellico::WatchedTasks::Choice::AnyTask).error() == "second") ++second;
    }
    // Neither ready task is preferred when each is a branch of its own.
    EXPECT_GT(second, 0);
    EXPECT_LT(second, 40);
}

TEST(run_modes, serial_port_config_describes_one_serial_device_alone) {
    const auto config = pellico::serial_port_config("/dev/ttyACM0", 19200, "127.0.0.1:8766");
    EXPECT_EQ(config.usb, (pellico::config::UsbConfig{"", ""}));
    EXPECT_EQ(config.serial, (pellico::config::SerialPortConfig{"/dev/ttyACM0", 19200}));
    EXPECT_EQ(config.ws_addr, "127.0.0.1:8766");
    EXPECT_EQ(config.http_addr, "");
    EXPECT_EQ(config.device_type, "");
    EXPECT_EQ(config.asset_dir, "assets");
    EXPECT_EQ(config.export_dir, "export");
    EXPECT_EQ(config.net_printer, std::nullopt);
    EXPECT_EQ(config.windows_printer, std::nullopt);
    EXPECT_EQ(config.worldline, std::nullopt);
    EXPECT_EQ(config.till_http, std::nullopt);
    EXPECT_EQ(config.worldline_width_chars, 0u);
    EXPECT_EQ(config.options,
              (pellico::config::PrintOptions{0, 0, false, false, pellico::config::Dialect::EscPos}));
}

}  // namespace
