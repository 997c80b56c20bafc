#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "pellico/src/async_lock.hpp"
#include "pellico/src/config.hpp"
#include "pellico/src/http_listener.hpp"
#include "pellico/src/http_router.hpp"
#include "pellico/src/printer_file.hpp"
#include "src/login_throttle.hpp"

// The password-protected settings page under /setup: the page itself, reading
// and saving the printer settings, lists that help fill them in, a test page
// and a restart for the serial-device services. Every handler checks the
// password first.
namespace pellico::setup_routes {

struct SetupState {
    // The settings as the page shows them; locked only for short copies.
    mutable std::mutex file_mutex;
    printer_file::PrinterFile file;
    std::shared_ptr<config::LiveConfig> config;
    std::optional<std::filesystem::path> config_path;
    printer_file::SerialService cleancash_at_start;
    printer_file::SerialService scanner_at_start;
    // Opens the page while the settings hold no hash; empty opens nothing.
    std::string default_password;
    // Saves one at a time, so that the file, the live configuration and the
    // page's copy always end with the same save.
    async_lock::AsyncLock saving;
    // How the restart lets requests in flight finish; none in a router
    // served without one.
    std::shared_ptr<http_listener::Drain> drain;
    // Wrong passwords by address: after a few, each further try waits.
    std::shared_ptr<tovarn::login_throttle::LoginThrottle> throttle =
        std::make_shared<tovarn::login_throttle::LoginThrottle>();

    printer_file::PrinterFile settings() const {
        const std::lock_guard lock(file_mutex);
        return file;
    }
};

using State = std::shared_ptr<SetupState>;

// `throttle` counts the wrong passwords of the page; none gives the router one of its own.
http_router::Router setup_router(std::shared_ptr<config::LiveConfig> config,
                                 std::optional<std::filesystem::path> config_path,
                                 std::string_view default_password = printer_file::default_setup_password(),
                                 std::shared_ptr<http_listener::Drain> drain = nullptr,
                                 std::shared_ptr<tovarn::login_throttle::LoginThrottle> throttle = nullptr);

// Nothing when the request carries the page's password, else the answer to
// return unchanged: 401 (saying how to set a password when none is set), or
// 429 with Retry-After while the caller's address must wait after too many
// wrong passwords.
std::optional<http_router::Response> check(const SetupState& state, const http_router::Request& request);

// The JSON error answer {"error": message}.
http_router::Response error(unsigned status, std::string_view message);

// The fixed test page, as the JSON a till would post.
nlohmann::ordered_json test_layout();

// The handlers, for the router above.
asio::awaitable<http_router::Response> page(State state, http_router::Request request);
asio::awaitable<http_router::Response> get_config(State state, http_router::Request request);
asio::awaitable<http_router::Response> post_config(State state, http_router::Request request);
asio::awaitable<http_router::Response> windows_printers(State state, http_router::Request request);
asio::awaitable<http_router::Response> usb_printers(State state, http_router::Request request);
asio::awaitable<http_router::Response> network(State state, http_router::Request request);
asio::awaitable<http_router::Response> serial_ports(State state, http_router::Request request);
asio::awaitable<http_router::Response> test_print(State state, http_router::Request request);
asio::awaitable<http_router::Response> restart(State state, http_router::Request request);

}  // namespace pellico::setup_routes
