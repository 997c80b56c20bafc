#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>
#include <utility>

#include "samport/src/config.hpp"

// The printer service's live configuration: which printer it drives and how,
// which serial port and addresses it uses, where it keeps logos and exports.
// A plain value: every task that needs it holds a copy of its own.
namespace pellico::config {

// The printer command language.
enum class Dialect { EscPos, StarPrnt };

// USB ids as typed ("04b8"); they are parsed only when a printer is looked for.
// Empty texts mean that no USB printer is configured.
struct UsbConfig {
    std::string vendor;
    std::string product;

    bool operator==(const UsbConfig&) const = default;
};

struct SerialPortConfig {
    std::string port = "/dev/ttyUSB0";
    std::uint32_t baud = 9600;

    bool operator==(const SerialPortConfig&) const = default;
};

// Copied whole by every print job, which may override feed and cut.
struct PrintOptions {
    std::uint32_t width = 576;  // dots: 576 on 80 mm paper, 384 on 58 mm
    std::uint32_t feed = 4;
    bool cut = false;
    bool verbose = false;
    Dialect dialect = Dialect::EscPos;

    bool operator==(const PrintOptions&) const = default;
};

struct Config {
    UsbConfig usb;
    SerialPortConfig serial;
    std::string ws_addr = "127.0.0.1:8765";
    // Addresses of tills on other machines that may use the serial bridges,
    // besides this machine's own programs (--ws-allow).
    std::vector<std::string> ws_allow;
    std::string http_addr = "0.0.0.0:8080";
    std::string device_type = "scanner";
    std::optional<std::string> till_http;
    std::filesystem::path asset_dir = "assets";
    std::filesystem::path export_dir = "export";
    std::optional<std::string> net_printer;
    std::optional<std::string> windows_printer;
    std::optional<samport::SamportConfig> worldline;
    std::uint64_t worldline_width_chars = 34;
    PrintOptions options;

    bool operator==(const Config&) const = default;
};

// The one live configuration of the print server, shared by its handlers.
// Readers copy it whole and work on the copy, so a job keeps the settings it
// started with; the setup page replaces it whole. The lock is held only for
// the copy or the swap, never across printer work.
class LiveConfig {
  public:
    explicit LiveConfig(Config config) : config_(std::move(config)) {}

    Config snapshot() const {
        const std::shared_lock lock(mutex_);
        return config_;
    }

    // The old value is freed after the lock is let go.
    void replace(Config config) {
        const std::unique_lock lock(mutex_);
        std::swap(config_, config);
    }

  private:
    mutable std::shared_mutex mutex_;
    Config config_;
};

}  // namespace pellico::config
