#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pellico/src/config.hpp"
#include "pellico/src/http_server.hpp"
#include "pellico/src/printer_file.hpp"
#include "pellico/src/scanner_forward.hpp"
#include "pellico/src/serial_bridge.hpp"
#include "pellico/src/serial_http_server.hpp"
#include "pellico/src/task.hpp"

// The run modes that start tasks of their own. Each waits for the first
// watched task to end or for Ctrl-C, and hands its result to start-up.
namespace pellico {

// The CleanCash control unit's serial port beside a serial printer
// (`--cleancash-serial-port`); `ws` is already normalised.
struct CleanCashSerialBridge {
    std::string port;
    std::uint32_t baud = 9600;
    std::string ws;
    std::vector<std::string> allow;  // tills on other machines that may use it
};

// The printer on a serial port, and where its print server keeps things.
struct SerialPrintServer {
    std::string port;
    std::uint32_t baud = 9600;
    std::string http_addr;
    std::filesystem::path asset_dir;
    std::filesystem::path export_dir;
};

// A configuration for one serial device alone, to start a hub on a port
// that is not the configuration's own.
config::Config serial_port_config(std::string port, std::uint32_t baud, std::string ws);

// The servers the run modes start; tests put fakes in their place.
struct Services {
    using Hub = std::shared_ptr<serial_bridge::SerialHub>;

    // Declared, so that this is no aggregate: g++ 12 destroys an aggregate
    // temporary (a defaulted `Services{}` argument) inside a co_await expression twice.
    Services() = default;

    std::function<asio::awaitable<ServiceResult>(config::Config, std::optional<std::filesystem::path>)>
        print_server = http_server::run_http_server_with;
    std::function<asio::awaitable<Hub>(config::Config)> start_hub = serial_bridge::start_serial_hub;
    std::function<asio::awaitable<ServiceResult>(std::string, Hub, std::vector<std::string>)> bridge =
        serial_bridge::serve_serial_bridge;
    std::function<asio::awaitable<void>(std::string, std::string, Hub)> forwarder = scanner_forward::run;
    std::function<asio::awaitable<ServiceResult>(std::string, std::uint32_t, std::string,
                                                 std::filesystem::path, std::filesystem::path)>
        serial_print_server = serial_http_server::run_serial_http_server;
};

// Serial bridge and print server (and the device forwarder when the
// configuration has a till URL, unwatched).
asio::awaitable<ServiceResult> run_all(config::Config config,
                                       std::optional<std::filesystem::path> settings_path,
                                       Services services = {});

// The print server and the serial services that the settings file enables.
// Every end of a task is a failure: these services are meant to run for good.
asio::awaitable<ServiceResult> run_with_services(config::Config config,
                                                 std::optional<std::filesystem::path> settings_path,
                                                 std::optional<printer_file::SerialService> cleancash,
                                                 std::optional<printer_file::SerialService> scanner,
                                                 Services services = {});

// The device forwarder alone; the configuration must have a till URL.
asio::awaitable<ServiceResult> run_device_forwarder_only(config::Config config, Services services = {});

asio::awaitable<ServiceResult> run_serial_http_and_optional_cleancash(
    SerialPrintServer server, std::optional<CleanCashSerialBridge> cleancash, Services services = {});

}  // namespace pellico
