#include "src/bin/morvane/startup.hpp"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/src/config_file.hpp"
#include "base/src/open_files.hpp"
#include "base/src/quoted.hpp"
#include "base/src/stop_signals.hpp"
#include "discovery/src/announce.hpp"
#include "samport/src/config.hpp"
#include "src/bin/morvane/descriptors.hpp"
#include "src/bin/morvane/http.hpp"
#include "src/bin/morvane/json.hpp"
#include "src/bin/morvane/kort.hpp"
#include "src/bin/morvane/till_command.hpp"
#include "src/bin/morvane/till_thread.hpp"
#include "src/bin/morvane/ws_registry.hpp"
#include "src/bin/morvane/ws_server.hpp"
#include "src/card_terminal_sightings.hpp"
#include "src/data_dir_lock.hpp"
#include "src/item_area_grid.hpp"
#include "src/key_bindings.hpp"
#include "src/nets_terminal.hpp"
#include "src/panel_layout.hpp"
#include "src/physical_keymap.hpp"
#include "src/printer_service_config.hpp"
#include "src/swedbankpay.hpp"
#include "src/swedbankpay_listener.hpp"
#include "src/tcp.hpp"
#include "src/till.hpp"
#include "src/till_startup.hpp"
#include "src/worldline.hpp"

namespace morvane::main {
namespace {

using tovarn::data_paths::DataPaths;

// The scancodes that bindings without any modifier take.
std::set<std::uint32_t> bound_scancodes(const tovarn::key_bindings::KeyBindings& bindings) {
    std::set<std::uint32_t> bound;
    for (const auto& binding : bindings.bindings) {
        if (binding.modifiers() == tovarn::key_bindings::Modifiers{}) bound.insert(binding.scancode);
    }
    return bound;
}

struct TillThreadInputs {
    DataPaths paths;
    std::optional<samport::SamportConfig> worldline;
    std::optional<std::string> printer_base_url;
    std::shared_ptr<ws::ClientRegistry> registry;
    std::optional<tovarn::nets_terminal::TerminalLink> nets;
    std::optional<tovarn::swedbankpay::ProcessorAndAbort> swedbankpay;
    // Why card payment is off although card_payment.json names a terminal.
    std::optional<std::string> card_off;
    TillReceiver commands;
};

void till_thread(TillThreadInputs inputs) {
    auto till = tovarn::till_startup::build_till(inputs.paths.startup(), kHint);
    if (inputs.card_off) {
        till.card_processor = std::make_unique<tovarn::card_payment::NotConfiguredProcessor>(*inputs.card_off);
    } else if (inputs.nets) {
        till.card_processor = tovarn::card_payment::nets_processor(std::move(*inputs.nets));
    } else if (inputs.worldline) {
        if (auto processor = tovarn::worldline::processor(*inputs.worldline)) {
            till.card_processor = std::move(*processor);
        } else {
            fmt::print(stderr, "! Worldline: {} - kortbetalning avstängd.\n", processor.error());
            till.card_processor =
                std::make_unique<tovarn::card_payment::NotConfiguredProcessor>("Worldline: " + processor.error());
        }
    } else if (inputs.swedbankpay) {
        till.card_processor = std::move(inputs.swedbankpay->processor);
    }
    // With the terminal in place, what a stop cut short is journaled and asked about.
    till.settle_interrupted_payments();
    run_till_thread(std::move(till), std::move(inputs.printer_base_url), std::move(inputs.commands),
                    std::move(inputs.registry), inputs.paths.key_bindings_path);
}

// The Swedbank Pay processor, with its display listener when the settings name one.
std::optional<tovarn::swedbankpay::ProcessorAndAbort> start_swedbankpay(
    const std::filesystem::path& card_payment_path, const std::shared_ptr<ws::ClientRegistry>& registry) {
    const auto settings = kort::swedbankpay_processor(card_payment_path);
    if (!settings) return std::nullopt;
    std::optional<tovarn::card_payment::DisplayCallback> display;
    if (settings->listen) {
        auto callback = kort::terminal_display_callback(registry);
        if (auto started = tovarn::swedbankpay::start_listener(*settings->listen, settings->terminal, callback)) {
            display = std::move(callback);
        } else {
            fmt::print(stderr, "! {} - terminalens skärmtexter visas inte.\n", started.error());
        }
    }
    auto processor = tovarn::swedbankpay::processor(*settings, std::move(display));
    if (!processor) {
        fmt::print(stderr, "! Swedbank Pay: {} - kortbetalning avstängd.\n", processor.error());
        return std::nullopt;
    }
    return std::move(*processor);
}

[[noreturn]] void fail(const std::string& message) {
    std::fflush(stdout);
    std::fputs(message.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

void warn_missing_folders(const DataPaths& paths, const std::filesystem::path& config_dir) {
    std::error_code ec;
    if (!std::filesystem::is_directory(paths.web_client_dir, ec)) {
        fmt::print(
            stderr,
            "Warning: static client directory {} not found - the browser will get 404s for /, /app.js, "
            "/panel.css.\n{}\n",
            paths.web_client_dir.string(), kHint);
    }
    if (!std::filesystem::is_directory(config_dir, ec)) {
        fmt::print(
            stderr,
            "Warning: config directory {} not found - /config/panel_layout.json and /config/web_keymap.json "
            "will 404.\n{}\n",
            config_dir.string(), kHint);
    }
}

}  // namespace

std::variant<Settings, Exit> parse_command_line(const std::vector<std::string>& arguments) {
    Settings settings;
    struct Option {
        std::string Settings::*field;
        const char* missing;
    };
    const std::map<std::string, Option> options = {
        {"--data-dir", {&Settings::data_dir, "--data-dir requires a path argument\n"}},
        {"--http", {&Settings::http, "--http requires an address argument\n"}},
        {"--ws", {&Settings::ws, "--ws requires an address argument\n"}},
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "-h" || argument == "--help") return Exit{0, std::string(kUsage), true};
        const auto option = options.find(argument);
        if (option == options.end()) return Exit{2, fmt::format("Unrecognized argument: {}\n", argument)};
        if (i + 1 == arguments.size()) return Exit{2, option->second.missing};
        settings.*(option->second.field) = arguments[++i];
    }
    return settings;
}

PanelCheck check_panel(const DataPaths& paths) {
    using tovarn::item_area_grid::ItemAreaGrid;
    using tovarn::panel_layout::PanelLayout;
    PanelCheck check;
    const std::string panel_path = paths.panel_layout_path.string();
    const std::string grid_path = paths.item_area_grid_path.string();

    const auto panel = PanelLayout::load(paths.panel_layout_path);
    if (!panel) {
        check.error =
            fmt::format("Invalid panel layout config at {}: {}\n", panel_path, panel.error().message);
        return check;
    }
    const auto grid = ItemAreaGrid::load(paths.item_area_grid_path);
    if (!grid) {
        check.error =
            fmt::format("Invalid item area grid config at {}: {}\n", grid_path, grid.error().message);
        return check;
    }
    if (auto valid = panel->validate_against_grid(*grid); !valid) {
        check.error = fmt::format("Invalid panel layout at {}: {}\n", panel_path, valid.error().message);
        return check;
    }

    const auto* item_area = panel->item_area();
    const std::size_t tabs = item_area == nullptr ? 0 : item_area->tabs.size();
    for (const auto& placement : grid->placements) {
        if (placement.tab_index >= tabs) {
            check.error = fmt::format(
                "Invalid item area grid config at {}: placement {} claims tab_index {}, but "
                "panel_layout.json "
                "defines {} tab(s)\n",
                grid_path, base::quoted(placement.button_id), placement.tab_index, tabs);
            return check;
        }
    }

    std::map<std::int32_t, const tovarn::item_area_grid::ItemAreaPlacement*> by_scancode;
    for (const auto& placement : grid->placements) {
        const std::int32_t scancode = tovarn::item_area_grid::grid_scancode(placement);
        const auto [it, added] = by_scancode.emplace(scancode, &placement);
        if (!added) {
            check.error = fmt::format(
                "Invalid item area grid config at {}: placements {} and {} both derive scancode {} - this "
                "should "
                "be structurally impossible; check for a corrupted/hand-edited file\n",
                grid_path, base::quoted(it->second->button_id), base::quoted(placement.button_id), scancode);
            return check;
        }
    }

    // A broken bindings file is the till construction's to report.
    const auto bindings = tovarn::key_bindings::KeyBindings::load(paths.key_bindings_path);
    if (!bindings) return check;
    const std::set<std::uint32_t> bound = bound_scancodes(*bindings);
    for (const auto& placement : grid->placements) {
        const std::int32_t scancode = tovarn::item_area_grid::grid_scancode(placement);
        if (!bound.contains(static_cast<std::uint32_t>(scancode))) {
            check.warnings.push_back(
                fmt::format("Warning: item area grid placement {} (derived scancode {}) has no matching "
                            "key_bindings.json "
                            "entry - this button will render but do nothing when pressed\n",
                            base::quoted(placement.button_id), scancode));
        }
    }
    const auto panel_again = PanelLayout::load(paths.panel_layout_path);
    if (!panel_again) return check;
    for (const auto& widget : panel_again->widgets) {
        const auto* button = widget.button();
        if (button == nullptr || !button->scancode) continue;
        const auto scancode = static_cast<std::uint32_t>(*button->scancode);
        if (!bound.contains(scancode) && !tovarn::till::has_hardcoded_meaning(scancode)) {
            check.warnings.push_back(fmt::format(
                "Warning: fixed panel button {} (scancode {}) has no matching key_bindings.json entry - this "
                "button will render but do nothing when pressed\n",
                base::quoted(button->id), *button->scancode));
        }
    }
    return check;
}

std::string server_info(std::uint16_t ws_port, const tovarn::logic_settings::LogicSettings& logic) {
    const Json info = {
        {"ws_port", ws_port},
        {"decimal_places", logic.decimal_places},
        {"key_sound",
         {{"click", logic.key_sound_click},
          {"error", logic.key_sound_error},
          {"volume", logic.key_sound_volume}}},
    };
    return base::compact_json(info);
}

int run(int argc, char** argv) {
    // A browser or printer service that hangs up mid-answer must not end the till.
    std::signal(SIGPIPE, SIG_IGN);
    base::end_on_stop_signals();

    const auto parsed = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (const auto* exit = std::get_if<Exit>(&parsed)) {
        std::fputs(exit->text.c_str(), exit->to_stdout ? stdout : stderr);
        return exit->status;
    }
    const Settings& settings = std::get<Settings>(parsed);

    const auto limits = descriptors::connection_limits(base::open_files::raise_limit(), ws::kMaxBrowsers,
                                                       http::kMaxConnections);
    if (limits.browsers < ws::kMaxBrowsers || limits.http_connections < http::kMaxConnections) {
        fmt::print(stderr, "! Few file descriptors: at most {} browsers and {} HTTP connections at once\n",
                   limits.browsers, limits.http_connections);
    }

    DataPaths paths = DataPaths::from_data_dir(settings.data_dir);
    std::filesystem::path data_dir = paths.journal_dir.parent_path();
    const std::filesystem::path config_dir =
        (data_dir.empty() ? std::filesystem::path(".") : data_dir) / "config";
    warn_missing_folders(paths, config_dir);

    // Everything that can refuse the start without the lock does so first: a
    // till started in the wrong folder must leave nothing behind there.
    const PanelCheck check = check_panel(paths);
    if (check.error) {
        std::fputs(check.error->c_str(), stderr);
        return 1;
    }
    for (const auto& warning : check.warnings) std::fputs(warning.c_str(), stderr);
    if (const auto fault = tovarn::till_startup::settings_fault(paths.startup(), kHint)) {
        std::fputs(fault->c_str(), stderr);
        return 1;
    }

    // Before anything opens the journal or counters.db; held until the process ends.
    const auto held_lock = tovarn::data_dir_lock::lock(settings.data_dir, paths.journal_dir);
    if (!held_lock) {
        fmt::print(stderr, "{}\n", held_lock.error().message);
        return 1;
    }

    std::optional<std::string> printer_base_url;
    if (auto printer =
            tovarn::printer_service_config::PrinterServiceConfig::load(paths.printer_service_path)) {
        printer_base_url = std::move(printer->base_url);
    }
    auto logic = tovarn::logic_settings::LogicSettings::load(paths.logic_settings_path);
    const tovarn::logic_settings::LogicSettings settings_for_browser =
        logic ? std::move(*logic) : tovarn::logic_settings::LogicSettings{};

    auto [till_sender, till_receiver] = base::channel::make<TillCommand>();
    const auto registry = std::make_shared<ws::ClientRegistry>();
    tovarn::card_terminal_sightings::set_path(paths.card_terminals_seen_path);

    auto nets_started = kort::start_card_terminal(paths.card_payment_path, registry);
    std::optional<std::string> card_off;
    std::optional<tovarn::nets_terminal::TerminalLink> nets;
    if (nets_started) {
        nets = std::move(*nets_started);
    } else {
        card_off = std::move(nets_started).error();
    }
    auto worldline = kort::worldline_processor(paths.card_payment_path);
    auto swedbankpay = start_swedbankpay(paths.card_payment_path, registry);
    std::shared_ptr<tovarn::card_payment::CardPaymentCanceller> canceller;
    if (nets) {
        canceller = std::make_shared<tovarn::nets_terminal::TerminalLink>(*nets);
    } else if (swedbankpay) {
        canceller = swedbankpay->abort;
    }

    // The browsers' clear key cancels through the same physical keyboard map
    // the till uses; a broken map is the till construction's to report.
    auto keymap = tovarn::physical_keymap::PhysicalKeymap::load(paths.web_keymap_path);

    std::thread(till_thread,
                TillThreadInputs{paths, std::move(worldline), printer_base_url, registry, std::move(nets),
                                 std::move(swedbankpay), std::move(card_off), std::move(till_receiver)})
        .detach();

    auto ws_listener = tovarn::tcp::listen(settings.ws);
    if (!ws_listener)
        fail(fmt::format("Failed to bind WebSocket address {}: {}\n", settings.ws, ws_listener.error()));
    const auto ws_port = tovarn::tcp::local_port(*ws_listener);
    if (!ws_port) fail(fmt::format("Failed to read the bound WebSocket port: {}\n", ws_port.error()));
    fmt::print("Operator display WebSocket -> ws://{}\n", settings.ws);
    std::fflush(stdout);

    auto http_listener = tovarn::tcp::listen(settings.http);
    if (!http_listener)
        fail(fmt::format("Failed to bind HTTP address {}: {}\n", settings.http, http_listener.error()));
    const auto http_port = tovarn::tcp::local_port(*http_listener);

    // Browsers reach the till by the names it listens on and announces, too.
    const std::vector<std::string> own_names = {settings.http, settings.ws,
                                                discovery::mdns_host_name() + ".local"};
    auto http_context = std::make_shared<http::HttpContext>();
    http_context->own_names = own_names;
    http_context->web_client_dir = paths.web_client_dir;
    http_context->config_dir = config_dir;
    http_context->till = till_sender;
    http_context->server_info = server_info(*ws_port, settings_for_browser);
    http_context->canceller = canceller;
    if (keymap) http_context->keymap = *keymap;
    http_context->max_connections = limits.http_connections;
    std::thread([listener = std::move(*http_listener), context = std::move(http_context)]() mutable {
        http::accept_loop(listener, std::move(context));
    }).detach();
    fmt::print("Static client + config -> http://{}\n", settings.http);
    std::fflush(stdout);

    auto announcement = discovery::announce("_vexo-kassa._tcp.local.", settings.http,
                                            {{"version", "0.1.0"}, {"ws_port", std::to_string(*ws_port)}});
    if (!announcement) fmt::print(stderr, "mDNS-annons: {}\n", announcement.error().message);

    auto ws_context = std::make_shared<ws::WsContext>();
    ws_context->till = std::move(till_sender);
    ws_context->registry = registry;
    ws_context->canceller = std::move(canceller);
    if (keymap) ws_context->keymap = std::move(*keymap);
    ws_context->http_port = http_port ? *http_port : 0;
    ws_context->max_browsers = limits.browsers;
    ws_context->own_names = own_names;
    ws::accept_loop(*ws_listener, std::move(ws_context));
    return 0;
}

}  // namespace morvane::main
