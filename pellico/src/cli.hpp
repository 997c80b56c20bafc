#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/result.hpp"
#include "pellico/src/command_line.hpp"

namespace pellico {

// The printer service's command line: one field per option, named like it.
struct Cli {
    std::string usb_vendor;
    std::string usb_product;
    bool usb_list = false;
    std::string dialect;
    std::optional<std::string> net_printer;
    std::optional<std::string> windows_printer;
    bool windows_printer_list = false;
    std::optional<std::filesystem::path> config;
    std::optional<std::filesystem::path> worldline;
    std::uint64_t worldline_width_chars = 0;
    std::string serial_port;
    std::uint32_t serial_baud = 0;
    std::string ws;
    std::optional<std::string> ws_allow;
    std::string http;
    std::uint32_t width = 0;
    bool cut = false;
    bool no_cut = false;
    std::uint32_t feed = 0;
    bool verbose = false;
    std::optional<std::string> till_http;
    std::string device_type;
    std::filesystem::path asset_dir;
    std::filesystem::path export_dir;
    bool migrate_export = false;
    bool serial_only = false;
    bool printer_only = false;
    bool serial_http = false;
    std::optional<std::string> cleancash_serial_port;
    std::uint32_t cleancash_serial_baud = 0;
    std::string cleancash_ws;
    std::optional<std::filesystem::path> drawer_status_log;

    // Declares every option on the command, with value name, help and default.
    static command_line::Command augment_args(command_line::Command command);
    // Takes every value out of the parse result, by field name.
    void from_arg_matches_mut(const command_line::ArgMatches& matches);

    // `args` without the program name. The Exit says what to print and the
    // status to end with: help (0) or a refused command line (2).
    static base::Result<Cli, command_line::Exit> parse(std::span<const std::string> args);
};

// ":8080" binds every interface: "0.0.0.0:8080". Anything else is kept as it
// is, the empty text included.
std::string normalize_bind_addr(std::string addr);

// The entries of a comma-separated list ("192.168.1.20, 192.168.1.21"), each
// trimmed; empty ones are left out.
std::vector<std::string> address_list(std::string_view list);

}  // namespace pellico
