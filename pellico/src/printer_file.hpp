#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/json_strict.hpp"
#include "base/src/result.hpp"
#include "pellico/src/config.hpp"

// The printer settings file (`--config`): the printer choice, the two serial
// device services and the hash of the setup password. Every failure is a
// text for a person; nothing here prints.
namespace pellico::printer_file {

struct SerialService {
    bool enabled = false;
    std::string port;
    std::uint32_t baud = 9600;
    std::string ws;           // CleanCash: bind address of its WebSocket bridge
    std::string till_http;    // scanner: base URL of the till
    std::string device_type;  // scanner: `device_type` of each posted line

    bool operator==(const SerialService&) const = default;

    static SerialService cleancash_default();
    static SerialService scanner_default();
};

SerialService cleancash_default();

struct PrinterFile {
    std::string printer;  // "usb", "network", "windows" or "worldline"
    std::string usb_vendor;
    std::string usb_product;
    std::string net_printer;
    std::string windows_printer;
    std::string worldline_keys;
    std::uint64_t worldline_width_chars = 0;  // 0 keeps the live value
    std::string dialect;                      // "escpos", "star"; empty means "escpos"
    std::uint32_t width = 0;                  // 0 keeps the live value
    bool cut = false;
    std::uint32_t feed = 0;
    SerialService cleancash = cleancash_default();
    SerialService scanner = SerialService::scanner_default();
    std::optional<std::string> password_sha256;  // 64 lower-case hex digits

    static base::Result<PrinterFile, std::string> load(const std::filesystem::path& path);
    // Reads one parsed value by the file's rules (the settings page posts the same object).
    static base::Result<PrinterFile, std::string> read(const base::json::Value& value);
    // The file's JSON object; no `password_sha256` key when no hash is held.
    nlohmann::ordered_json to_json() const;
    // The pretty JSON form of `to_json` without a final newline.
    std::string to_json_text() const;
    // Replaces the file as a whole, readable by its owner only (it holds the password hash).
    base::Result<void, std::string> save(const std::filesystem::path& path) const;

    static PrinterFile from_config(const config::Config& config,
                                   const std::optional<std::filesystem::path>& worldline_keys);
    // On failure `config` is left exactly as it was.
    base::Result<void, std::string> apply(config::Config& config) const;
    base::Result<void, std::string> check_services() const;

    // `default_password` opens the page while no hash is stored; an empty
    // one is no password, so nothing opens it then.
    bool password_matches(std::string_view password, std::string_view default_password) const;
};

// The setup password while the settings file holds no hash: the
// installation's initial password (tovarn::initial_password), read once;
// empty when the installation gives none.
std::string_view default_setup_password();

}  // namespace pellico::printer_file
