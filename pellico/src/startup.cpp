#include "pellico/src/startup.hpp"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/src/ascii.hpp"
#include "base/src/open_files.hpp"
#include "base/src/quoted.hpp"
#include "discovery/src/announce.hpp"
#include "pellico/src/cli.hpp"
#include "pellico/src/config.hpp"
#include "pellico/src/export.hpp"
#include "pellico/src/http_server.hpp"
#include "pellico/src/printer_file.hpp"
#include "pellico/src/run_modes.hpp"
#include "pellico/src/runtime.hpp"
#include "pellico/src/serial_bridge.hpp"
#include "pellico/src/usb_printer.hpp"
#include "pellico/src/win_spool.hpp"
#include "samport/src/config.hpp"

namespace pellico {
namespace {

// Status 1: an error of a one-shot mode or a run mode.
int failed(std::string_view error) {
    fmt::print(stderr, "Error: {}\n", base::quoted(error));
    return 1;
}

// Status 2: start-up's own checks refuse what it was given.
int refused(std::string_view line) {
    fmt::print(stderr, "{}\n", line);
    return 2;
}

std::optional<int> run_one_shot(const Cli& cli) {
    if (cli.migrate_export) {
        const auto moved = export_::migrate_flat_files(cli.export_dir);
        if (!moved) return failed(moved.error());
        for (const auto& skip : moved->skipped) {
            fmt::print(stderr, "{} lämnas kvar: {} finns redan\n", skip.source.string(), skip.target.string());
        }
        if (moved->vouchers > 0) {
            fmt::print("{} verifikat flyttade till egna kataloger i {}.\n", moved->vouchers,
                       cli.export_dir.string());
        } else {
            fmt::print("Inga platta filer att flytta i {}.\n", cli.export_dir.string());
        }
        return 0;
    }
    if (cli.usb_list) {
        const auto listed = usb_printer::list_usb_printers();
        return listed ? 0 : failed(listed.error());
    }
    if (cli.windows_printer_list) {
        const auto queues = win_spool::list();
        if (!queues) return failed(queues.error());
        if (queues->empty()) fmt::print("Inga skrivarköer.\n");
        for (const auto& queue : *queues) fmt::print("{}\n", queue);
        return 0;
    }
    return std::nullopt;
}

std::optional<config::Dialect> dialect_named(std::string& lowered) {
    for (char& c : lowered) c = base::ascii::to_lower(c);
    if (lowered == "escpos" || lowered == "esc/pos") return config::Dialect::EscPos;
    if (lowered == "star" || lowered == "starprnt") return config::Dialect::StarPrnt;
    return std::nullopt;
}

config::Config config_from(const Cli& cli, std::optional<samport::SamportConfig> worldline,
                           config::Dialect dialect) {
    config::Config config;
    config.usb = {cli.usb_vendor, cli.usb_product};
    config.serial = {cli.serial_port, cli.serial_baud};
    config.ws_addr = normalize_bind_addr(cli.ws);
    config.ws_allow = address_list(cli.ws_allow.value_or(""));
    config.http_addr = normalize_bind_addr(cli.http);
    config.device_type = cli.device_type;
    config.till_http = cli.till_http;
    config.asset_dir = cli.asset_dir;
    config.export_dir = cli.export_dir;
    config.net_printer = cli.net_printer;
    config.windows_printer = cli.windows_printer;
    config.worldline = std::move(worldline);
    config.worldline_width_chars = cli.worldline_width_chars;
    config.options = {
        .width = cli.width,
        .feed = cli.feed,
        .cut = cli.cut && !cli.no_cut,
        .verbose = cli.verbose,
        .dialect = dialect,
    };
    return config;
}

// A new settings file says what the flags say, its serial services included.
printer_file::PrinterFile settings_from_flags(const Cli& cli, const config::Config& config) {
    using printer_file::SerialService;
    auto file = printer_file::PrinterFile::from_config(config, cli.worldline);
    const auto cleancash_on = [](std::string port, std::uint32_t baud, std::string ws) {
        auto service = SerialService::cleancash_default();
        service.enabled = true;
        service.port = std::move(port);
        service.baud = baud;
        service.ws = std::move(ws);
        return service;
    };
    if (cli.cleancash_serial_port) {
        file.cleancash = cleancash_on(*cli.cleancash_serial_port, cli.cleancash_serial_baud,
                                      normalize_bind_addr(cli.cleancash_ws));
    } else if (!cli.till_http && !cli.serial_only && !cli.printer_only) {
        file.cleancash = cleancash_on(cli.serial_port, cli.serial_baud, config.ws_addr);
    }
    if (cli.till_http) {
        file.scanner = SerialService::scanner_default();
        file.scanner.enabled = true;
        file.scanner.port = cli.serial_port;
        file.scanner.baud = cli.serial_baud;
        file.scanner.till_http = *cli.till_http;
        file.scanner.device_type = cli.device_type;
    }
    return file;
}

// Applies an existing settings file, or creates one from the flags.
std::optional<int> use_settings_file(const Cli& cli, config::Config& config) {
    const auto& path = *cli.config;
    struct stat metadata {};
    if (::stat(path.c_str(), &metadata) == 0) {
        auto file = printer_file::PrinterFile::load(path);
        if (!file) return refused(fmt::format("--config: {}", file.error()));
        if (auto applied = file->apply(config); !applied)
            return refused(fmt::format("--config: {}", applied.error()));
        return std::nullopt;
    }
    // The live configuration already says what the new file holds: it is not applied.
    if (auto saved = settings_from_flags(cli, config).save(path); !saved) {
        return refused(fmt::format("--config: {}", saved.error()));
    }
    fmt::print(stderr, "Skapade {} från flaggorna\n", path.string());
    return std::nullopt;
}

// Folders are shown absolute; the configuration keeps them as typed.
std::string shown_absolute(const std::filesystem::path& folder) {
    if (folder.is_absolute()) return folder.string();
    std::error_code error;
    const auto here = std::filesystem::current_path(error);
    if (error) return folder.string();
    auto part = folder.begin();
    if (part != folder.end() && *part == ".") ++part;
    auto shown = here;
    for (; part != folder.end(); ++part) shown /= *part;
    return shown.string();
}

void warn_if_default_password(const std::optional<std::string>& password_sha256) {
    if (password_sha256) return;
    if (printer_file::default_setup_password().empty()) {
        std::fputs(
            "Varning: inget lösenord är sparat och inget första lösenord är givet (VEXO_INITIAL_PASSWORD_FILE) - "
            "/setup är låst tills password_sha256 skrivs i inställningsfilen\n",
            stderr);
        return;
    }
    std::fputs(
        "Varning: inget lösenord är sparat - /setup öppnas med det första lösenordet från "
        "VEXO_INITIAL_PASSWORD_FILE tills ett nytt sparas\n",
        stderr);
}

std::optional<printer_file::SerialService> if_enabled(const printer_file::SerialService& service) {
    if (!service.enabled) return std::nullopt;
    return service;
}

// Rows of the run-mode table, the first whose condition holds.
ServiceResult run_mode(const Cli& cli, config::Config config, runtime::Runtime& runtime) {
    if (cli.serial_http) {
        std::optional<CleanCashSerialBridge> bridge;
        if (cli.cleancash_serial_port) {
            bridge = CleanCashSerialBridge{*cli.cleancash_serial_port, cli.cleancash_serial_baud,
                                           normalize_bind_addr(cli.cleancash_ws), config.ws_allow};
        }
        fmt::print(stderr, "Serial print server: http://{} (printer: {} @ {})\n", config.http_addr,
                   config.serial.port, config.serial.baud);
        if (bridge) {
            fmt::print(stderr, "  CleanCash bridge   -> ws://{}  (serial: {} @ {})\n", bridge->ws,
                       bridge->port, bridge->baud);
        }
        auto announcement = discovery::announce(
            "_vexo-printer._tcp.local.", config.http_addr,
            {{"typ", "seriell"}, {"grafik", "0"}, {"qr", "1"}, {"kniv", "0"}, {"version", "0.1.0"}});
        if (!announcement) fmt::print(stderr, "[mDNS] {}\n", announcement.error().message);
        SerialPrintServer server{config.serial.port, config.serial.baud, config.http_addr, config.asset_dir,
                                 config.export_dir};
        // The announcement is held until the mode returns.
        return runtime.block_on(run_serial_http_and_optional_cleancash(std::move(server), std::move(bridge)));
    }

    if (cli.config && !cli.serial_only) {
        // Read again: the services are taken as the file holds them.
        const auto file = printer_file::PrinterFile::load(*cli.config);
        if (!file) return base::fail(fmt::format("--config: {}", file.error()));
        fmt::print(stderr, "Print server: http://{} (inställningar: {}, /setup)\n", config.http_addr,
                   cli.config->string());
        if (file->cleancash.enabled) {
            fmt::print(stderr, "  CleanCash bridge   -> ws://{}  (serial: {} @ {})\n", file->cleancash.ws,
                       file->cleancash.port, file->cleancash.baud);
        }
        if (file->scanner.enabled) {
            fmt::print(stderr, "  Scanner forwarder  -> {}/device_event  (serial: {} @ {})\n",
                       file->scanner.till_http, file->scanner.port, file->scanner.baud);
        }
        warn_if_default_password(file->password_sha256);
        return runtime.block_on(run_with_services(std::move(config), cli.config, if_enabled(file->cleancash),
                                                  if_enabled(file->scanner)));
    }

    if (cli.serial_only && cli.till_http) {
        fmt::print(stderr, "Device forwarder only: {} -> {}/device_event (device_type: {})\n",
                   config.serial.port, *config.till_http, config.device_type);
        return runtime.block_on(run_device_forwarder_only(std::move(config)));
    }

    if (cli.serial_only) {
        fmt::print(stderr, "Serial bridge only: {} -> ws://{}\n", config.serial.port, config.ws_addr);
        return runtime.block_on(serial_bridge::run_serial_bridge(std::move(config)));
    }

    if (cli.printer_only) {
        if (config.worldline) {
            fmt::print(stderr, "Print server only: http://{} (Worldline-terminalen {})\n", config.http_addr,
                       config.worldline->terminal_url);
        } else if (config.net_printer) {
            fmt::print(stderr, "Print server only: http://{} (nätverksskrivare {})\n", config.http_addr,
                       *config.net_printer);
        } else {
            fmt::print(stderr, "Print server only: http://{} (USB {}:{})\n", config.http_addr,
                       config.usb.vendor, config.usb.product);
        }
        warn_if_default_password(std::nullopt);
        return runtime.block_on(http_server::run_http_server_with(std::move(config), std::nullopt));
    }

    fmt::print(stderr,
               "Starting all services:\n"
               "  HTTP print server  -> http://{}\n"
               "  WebSocket bridge   -> ws://{}  (serial: {} @ {})\n"
               "  USB printer        -> {}:{}\n",
               config.http_addr, config.ws_addr, config.serial.port, config.serial.baud, config.usb.vendor,
               config.usb.product);
    warn_if_default_password(std::nullopt);
    return runtime.block_on(run_all(std::move(config), std::nullopt));
}

}  // namespace

int main(std::span<const std::string> args) {
    auto parsed = Cli::parse(args);
    if (!parsed) {
        const auto& exit = parsed.error();
        std::fputs(exit.text.c_str(), exit.status == 0 ? stdout : stderr);
        return exit.status;
    }
    const Cli cli = std::move(parsed).value();

    if (const auto status = run_one_shot(cli)) return *status;
    // Before any server sizes its connections by it.
    base::open_files::raise_limit();

    std::optional<samport::SamportConfig> worldline;
    if (cli.worldline) {
        auto loaded = samport::SamportConfig::load(*cli.worldline, std::nullopt);
        if (!loaded) return refused(fmt::format("--worldline: {}", loaded.error()));
        worldline = std::move(loaded).value();
    }

    std::string lowered = cli.dialect;
    const auto dialect = dialect_named(lowered);
    if (!dialect) {
        return refused(
            fmt::format("okänd --dialect {} - använd \"escpos\" eller \"star\"", base::quoted(lowered)));
    }

    config::Config config = config_from(cli, std::move(worldline), *dialect);
    if (cli.config) {
        if (const auto status = use_settings_file(cli, config)) return *status;
    }

    fmt::print(stderr, "  Assets (logga)     -> {}\n", shown_absolute(config.asset_dir));
    fmt::print(stderr, "  Export (bokföring) -> {}\n", shown_absolute(config.export_dir));
    if (cli.drawer_status_log) {
        std::fputs(
            "[Drawer] --drawer-status-log is currently on ice (interface-claim conflict with print jobs) - "
            "ignored\n",
            stderr);
    }

    auto runtime = runtime::Runtime::start();
    if (!runtime) {
        fmt::print(stderr, "Error: {}\n", runtime.error());
        return 1;
    }
    const auto result = run_mode(cli, std::move(config), **runtime);
    (*runtime)->shutdown();
    return result ? 0 : failed(result.error());
}

}  // namespace pellico
