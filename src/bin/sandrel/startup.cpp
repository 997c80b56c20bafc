#include "src/bin/sandrel/startup.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/src/stop_signals.hpp"
#include "discovery/src/announce.hpp"
#include "discovery/src/discovery.hpp"
#include "src/bin/sandrel/command_line.hpp"
#include "src/bin/sandrel/connection.hpp"
#include "src/bin/sandrel/network.hpp"
#include "src/bin/sandrel/till_key.hpp"
#include "src/data_paths.hpp"
#include "src/http_accept.hpp"
#include "src/initial_password.hpp"
#include "src/tcp.hpp"

namespace sandrel::startup {
namespace {

using tovarn::data_paths::DataPaths;

constexpr const char* kServiceType = "_vexo-setup._tcp.local.";

void print_edited_files(const DataPaths& paths) {
    const std::filesystem::path* files[] = {
        &paths.extended_product_groups_path, &paths.vat_rates_path,       &paths.panel_layout_path,
        &paths.item_area_grid_path,          &paths.key_bindings_path,    &paths.panel_positions_path,
        &paths.function_concepts_path,       &paths.products_db_path,     &paths.receipt_logo_path,
        &paths.chart_of_accounts_path,
    };
    bool first = true;
    for (const auto* file : files) {
        fmt::print("{}{}\n", first ? "Editing: " : "       + ", file->string());
        first = false;
    }
}

}  // namespace

int run(int argc, char** argv) {
    // Whoever watches the output (a service manager, a test) sees each line
    // as it is written.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    base::end_on_stop_signals();

    const auto parsed = command_line::parse(std::vector<std::string>(argv + 1, argv + argc));
    if (const auto* exit = std::get_if<command_line::Exit>(&parsed)) {
        std::fputs(exit->text.c_str(), exit->to_stdout ? stdout : stderr);
        return exit->status;
    }
    const auto& settings = std::get<command_line::Settings>(parsed);
    const DataPaths paths = DataPaths::from_data_dir(settings.data_dir);

    std::error_code ec;
    if (!std::filesystem::is_directory(paths.web_client_setup_dir, ec)) {
        fmt::print(stderr, "Note: static client directory not found at {} - the API still works, but no UI will be served.\n",
                   paths.web_client_setup_dir.string());
    }
    const auto listener = tovarn::tcp::listen(settings.http);
    if (!listener) {
        fmt::print(stderr, "Failed to bind {}: {}\n", settings.http, listener.error());
        return 1;
    }

    fmt::print("sandrel - configuration tool\n");
    print_edited_files(paths);
    fmt::print("API + static client -> http://{}\n", settings.http);
    if (const auto key = tillgodoregister::till_key(paths)) {
        fmt::print("Kassanyckel för andra kassor: {}\n", paths.till_key_path.string());
    } else {
        fmt::print(stderr, "Kassanyckel: {}\n", key.error());
    }

    // Read now, so that a refused file is told at start rather than at the first remote request.
    (void)tovarn::initial_password::installed();

    installningar::NETWORK.set(discovery::Discovery::start());
    const auto announcement = discovery::announce(kServiceType, settings.http, {{"version", "0.1.0"}});
    if (!announcement) {
        fmt::print(stderr, "mDNS-annons: {}\n", announcement.error().message);
    } else if (*announcement) {
        fmt::print("Annonseras på mDNS som {}\n", kServiceType);
    }

    tovarn::http_util::accept_loop(
        *listener, {.total = kMaxConnections},
        [paths](const tovarn::tcp::Socket& connection, const std::function<void()>& head_read) {
            handle_connection(connection, paths, head_read);
        },
        [](const std::string& error) { fmt::print(stderr, "Accept error: {}\n", error); });
    return 0;
}

}  // namespace sandrel::startup
