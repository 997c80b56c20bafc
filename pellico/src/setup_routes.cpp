#include "pellico/src/setup_routes.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <utility>

#include <unistd.h>

#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "base/src/ascii.hpp"
#include "base/src/base64.hpp"
#include "base/src/crypto.hpp"
#include "base/src/json_strict.hpp"
#include "base/src/utf8.hpp"
#include "discovery/src/discovery.hpp"
#include "pellico/src/body_bounds.hpp"
#include "pellico/src/blocking.hpp"
#include "pellico/src/origin_check.hpp"
#include "pellico/src/pause.hpp"
#include "pellico/src/print_dispatch.hpp"
#include "pellico/src/print_server.hpp"
#include "pellico/src/receipt_layout_types.hpp"
#include "pellico/src/serial_ports.hpp"
#include "pellico/src/setup_page.hpp"
#include "pellico/src/usb_printer.hpp"
#include "pellico/src/win_spool.hpp"
#include "src/initial_password.hpp"

namespace pellico::setup_routes {
namespace {

using http_router::Request;
using http_router::Response;
using Json = nlohmann::ordered_json;

constexpr std::chrono::milliseconds network_wait{4000};
// Letters a new setup password needs at least.
constexpr std::size_t kShortestPassword = 10;
constexpr std::chrono::milliseconds restart_delay{500};
constexpr std::chrono::seconds restart_drain_limit{5};
constexpr std::string_view test_page_url = "https://kvitto.example.se/provutskrift";

#ifdef _WIN32
constexpr bool on_windows = true;
#else
constexpr bool on_windows = false;
#endif

// The password of a Basic Authorization header; nothing for anything else.
std::optional<std::string> basic_password(const Request& request) {
    const auto value = request.header("authorization");
    for (const char c : value) {
        if ((c < 0x20 && c != '\t') || c > 0x7e) return std::nullopt;
    }
    constexpr std::string_view scheme = "Basic ";
    if (value.size() < scheme.size() || !std::string_view(value).starts_with(scheme)) return std::nullopt;
    const auto decoded =
        base::base64::decode(base::utf8::trim(std::string_view(value).substr(scheme.size())));
    if (!decoded || !base::utf8::is_valid(*decoded)) return std::nullopt;
    const auto colon = decoded->find(':');
    if (colon == std::string::npos) return std::nullopt;
    return decoded->substr(colon + 1);
}

bool supervised() {
    return std::getenv("VEXO_SERVICE") != nullptr;
}

bool restart_needed(const SetupState& state, const printer_file::PrinterFile& settings) {
    return settings.cleancash != state.cleancash_at_start || settings.scanner != state.scanner_at_start;
}

bool is_json_content_type(std::string_view value) {
    const auto media = base::utf8::trim(value.substr(0, value.find(';')));
    return base::ascii::equals_ignoring_case(media, "application/json");
}

// The list endpoints answer their failures with 200, for the page's result box.
Response listing_error(std::string_view message) {
    return Response::json(200, Json{{"error", message}});
}

// Ends the process once the answer is out and the requests still being
// answered have finished (5 s at most), so that the service manager starts it again.
void exit_soon(std::shared_ptr<http_listener::Drain> drain) {
    std::thread([drain = std::move(drain)] {
        std::this_thread::sleep_for(restart_delay);
        if (drain) {
            drain->stop_accepting();
            const auto limit = std::chrono::steady_clock::now() + restart_drain_limit;
            while (drain->answering() > 0 && std::chrono::steady_clock::now() < limit) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (const auto left = drain->answering(); left > 0) {
                fmt::print(stderr, "[Setup] {} jobb pågår fortfarande - avslutar ändå\n", left);
            }
        }
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(0);
    }).detach();
}

// Refuses a POST that a page of another site made the browser send with the saved login.
http_router::Handler own_origin_only(http_router::Handler handler) {
    return origin_check::own_origin_only(std::move(handler), error(403, "foreign origin"));
}

}  // namespace

std::optional<Response> check(const SetupState& state, const Request& request) {
    // Any Basic credentials are a try, and every wrong one counts against the address.
    if (request.header("authorization").starts_with("Basic ")) {
        if (const auto wait = state.throttle->admit(request.peer); wait.count() > 0) {
            Response later = Response::text(
                429, fmt::format("För många felaktiga lösenord - försök igen om {} s", wait.count()));
            later.headers.emplace_back("Retry-After", std::to_string(wait.count()));
            return later;
        }
        const auto password = basic_password(request);
        bool right = false;
        if (password) {
            const std::lock_guard lock(state.file_mutex);
            right = state.file.password_matches(*password, state.default_password);
        }
        if (right) {
            state.throttle->succeeded(request.peer);
            return std::nullopt;
        }
        state.throttle->failed(request.peer);
    }
    bool password_set = !state.default_password.empty();
    if (!password_set) {
        const std::lock_guard lock(state.file_mutex);
        password_set = state.file.password_sha256.has_value();
    }
    Response refused = Response::text(
        401, password_set ? std::string("Lösenord krävs")
                          : fmt::format("Lösenord krävs. {}", tovarn::initial_password::how_to_set));
    refused.headers.emplace_back("WWW-Authenticate", R"(Basic realm="Vexo kvittoskrivare", charset="UTF-8")");
    return refused;
}

Response error(unsigned status, std::string_view message) {
    return Response::json(status, Json{{"error", message}});
}

Json test_layout() {
    const auto text = [](std::string style, Json columns) {
        return Json{{"type", "text"}, {"style", std::move(style)}, {"columns", std::move(columns)}};
    };
    auto title = text("dbl_height", {"Vexo provutskrift"});
    title["align"] = "center";
    auto letters = text("normal", {"Åäö ÅÄÖ é ü"});
    letters["align"] = "center";
    auto line = text("normal", {"Vara", "2 st", "198,00"});
    line["tabs_percent"] = {0.0, 60.0, 100.0};
    line["alignments"] = {"left", "right", "right"};
    auto total = text("bold_total", {"TOTAL", "198,00"});
    total["tabs_percent"] = {0.0, 100.0};
    total["alignments"] = {"left", "right"};
    const Json qr = {{"type", "qr"}, {"data", test_page_url}, {"align", "center"}, {"width_percent", 40.0}};
    return Json{{"receipt_width", "80mm"}, {"rows", {title, letters, line, total, qr}}};
}

asio::awaitable<Response> page(State state, Request request) {
    if (auto refused = check(*state, request)) co_return *refused;
    co_return Response::html(200, std::string(setup_page::html));
}

asio::awaitable<Response> get_config(State state, Request request) {
    if (auto refused = check(*state, request)) co_return *refused;
    const auto settings = state->settings();
    const auto http = state->config->snapshot().http_addr;
    auto shown = settings.to_json();
    // The hash stays on the disk: whoever reads the page needs it no more than the password.
    shown.erase("password_sha256");
    Json body;
    body["settings"] = std::move(shown);
    body["saveable"] = state->config_path.has_value();
    body["file"] = state->config_path ? Json(state->config_path->string()) : Json(nullptr);
    body["http"] = http;
    body["windows"] = on_windows;
    body["restart_needed"] = restart_needed(*state, settings);
    body["supervised"] = supervised();
    co_return Response::json(200, body);
}

asio::awaitable<Response> post_config(State state, Request request) {
    if (!is_json_content_type(request.header("content-type"))) {
        co_return Response::text(415, "Expected request with `Content-Type: application/json`");
    }
    // Read like every other body of this service, nesting bounded: this runs
    // before the password check, and megabytes of "[" took seconds of the
    // runtime's time in an unbounded parse.
    if (auto beyond = body_bounds::too_large(request.body, body_bounds::setup_settings)) {
        co_return Response::text(413, std::move(*beyond));
    }
    const auto parsed = base::json::parse(request.body);
    if (!parsed) co_return Response::text(400, "Failed to parse the request body as JSON");
    const Json body = base::json::to_plain(*parsed);
    if (auto refused = check(*state, request)) co_return *refused;
    if (!state->config_path) {
        co_return error(409, "pellico är startad utan --config - inställningarna kan inte sparas");
    }

    const Json none;
    const auto& posted = body.is_object() && body.contains("settings") ? body["settings"] : none;
    auto value = base::json::from_plain(posted);
    if (!value) co_return error(400, fmt::format("ogiltiga inställningar: {}", value.error()));
    auto settings = printer_file::PrinterFile::read(*value);
    if (!settings) co_return error(400, fmt::format("ogiltiga inställningar: {}", settings.error()));

    auto locking = state->saving.lock();
    const auto saving = co_await std::move(locking);
    settings->password_sha256 = state->settings().password_sha256;
    if (body.contains("new_password") && body["new_password"].is_string()) {
        const auto& password = body["new_password"].get_ref<const std::string&>();
        if (!password.empty()) {
            // Long enough that guessing over the network is hopeless; a shorter
            // one saved before still opens the page until it is changed.
            if (base::utf8::code_points(password).size() < kShortestPassword) {
                co_return error(400, fmt::format("lösenordet måste ha minst {} tecken", kShortestPassword));
            }
            settings->password_sha256 = base::sha256_hex(password);
        }
    }
    auto live = state->config->snapshot();
    if (auto applied = settings->apply(live); !applied) co_return error(400, applied.error());
    if (auto services = settings->check_services(); !services) co_return error(400, services.error());
    if (auto saved = settings->save(*state->config_path); !saved) co_return error(500, saved.error());
    const bool restart = restart_needed(*state, *settings);
    state->config->replace(std::move(live));
    {
        const std::lock_guard lock(state->file_mutex);
        state->file = std::move(*settings);
    }
    fmt::print(stderr, "[Setup] inställningarna sparade i {}\n", state->config_path->string());
    co_return Response::json(
        200, Json{{"saved", true}, {"restart_needed", restart}, {"supervised", supervised()}});
}

asio::awaitable<Response> windows_printers(State state, Request request) {
    if (auto refused = check(*state, request)) co_return *refused;
    const auto queues = win_spool::list();
    if (!queues) co_return listing_error(queues.error());
    co_return Response::json(200, Json{{"queues", *queues}});
}

asio::awaitable<Response> usb_printers(State state, Request request) {
    if (auto refused = check(*state, request)) co_return *refused;
    auto job = [] {
        const auto listed = usb_printer::usb_devices();
        if (!listed) return Json{{"error", listed.error()}};
        Json devices = Json::array();
        for (const auto& device : *listed) {
            devices.push_back({{"vendor", device.vendor},
                               {"product", device.product},
                               {"class", device.class_},
                               {"name", device.name}});
        }
        return Json{{"devices", std::move(devices)}};
    };
    Json body;
    try {
        body = co_await runtime::spawn_blocking(std::move(job));
    } catch (const std::exception& failure) {
        body = Json{{"error", failure.what()}};
    }
    co_return Response::json(200, body);
}

asio::awaitable<Response> network(State state, Request request) {
    if (auto refused = check(*state, request)) co_return *refused;
    auto discovery = discovery::Discovery::start();
    co_await pause(network_wait);
    const auto found = discovery.to_json();
    // Releasing joins the browse threads: that waits on the blocking pool, not here.
    auto& pool = runtime::blocking_pool(co_await asio::this_coro::executor);
    asio::post(pool, [gone = std::move(discovery)]() mutable { auto released = std::move(gone); });

    Json services = Json::array();
    for (const auto& service : found.value("services", Json::array())) {
        const auto kind = service.value("kind", std::string());
        if (kind == "worldline" || kind == "a4-skrivare" || kind == "pellico" || kind == "natverksskrivare") {
            services.push_back(service);
        }
    }
    co_return Response::json(
        200, Json{{"services", std::move(services)}, {"errors", found.value("errors", Json::array())}});
}

asio::awaitable<Response> serial_ports(State state, Request request) {
    if (auto refused = check(*state, request)) co_return *refused;
    const auto ports = serial_ports::list();
    if (!ports) co_return listing_error(fmt::format("kunde inte lista serieportarna: {}", ports.error()));
    Json listed = Json::array();
    for (const auto& port : *ports) {
        listed.push_back({{"port", port.port}, {"description", serial_ports::description(port)}});
    }
    co_return Response::json(200, Json{{"ports", std::move(listed)}});
}

asio::awaitable<Response> test_print(State state, Request request) {
    if (auto refused = check(*state, request)) co_return *refused;
    auto layout = receipt_layout_types::from_json_value(test_layout());
    if (!layout) co_return error(502, layout.error().message);
    auto config = state->config->snapshot();
    auto job = [layout = std::move(*layout), config = std::move(config)] {
        return http_server::print_receipt_layout(layout, config, config.options);
    };
    std::optional<http_server::JobStatus> printed;
    try {
        printed = co_await runtime::spawn_blocking(std::move(job));
    } catch (const std::exception& failure) {
        co_return error(502, fmt::format("provutskriften kraschade: {}", failure.what()));
    }
    if (!*printed) co_return error(502, printed->error().message);
    co_return Response::json(200, Json{{"printed", true}});
}

asio::awaitable<Response> restart(State state, Request request) {
    if (auto refused = check(*state, request)) co_return *refused;
    if (!supervised()) co_return error(409, "pellico körs inte som Vexo-tjänst - starta om den för hand");
    fmt::print(stderr, "[Setup] startar om på begäran\n");
    exit_soon(state->drain);
    co_return Response::json(200, Json{{"restarting", true}});
}

http_router::Router setup_router(std::shared_ptr<config::LiveConfig> config,
                                 std::optional<std::filesystem::path> config_path,
                                 std::string_view default_password,
                                 std::shared_ptr<http_listener::Drain> drain,
                                 std::shared_ptr<tovarn::login_throttle::LoginThrottle> throttle) {
    auto state = std::make_shared<SetupState>();
    std::optional<printer_file::PrinterFile> loaded;
    if (config_path) {
        // A file that does not load leaves the page with the live settings.
        if (auto file = printer_file::PrinterFile::load(*config_path)) loaded = std::move(*file);
    }
    state->file = loaded ? std::move(*loaded)
                         : printer_file::PrinterFile::from_config(config->snapshot(), std::nullopt);
    state->config = std::move(config);
    state->config_path = std::move(config_path);
    state->cleancash_at_start = state->file.cleancash;
    state->scanner_at_start = state->file.scanner;
    state->default_password = std::string(default_password);
    state->drain = std::move(drain);
    if (throttle) state->throttle = std::move(throttle);

    using http_router::with_state;
    http_router::Router router;
    router.route("GET", "/setup", with_state(state, page));
    router.route("GET", "/setup/config", with_state(state, get_config));
    router.route("POST", "/setup/config", own_origin_only(with_state(state, post_config)),
                 http_server::print_body_limit);
    router.route("GET", "/setup/windows-printers", with_state(state, windows_printers));
    router.route("GET", "/setup/usb-printers", with_state(state, usb_printers));
    router.route("GET", "/setup/network", with_state(state, network));
    router.route("POST", "/setup/test", own_origin_only(with_state(state, test_print)));
    router.route("GET", "/setup/serial-ports", with_state(state, serial_ports));
    router.route("POST", "/setup/restart", own_origin_only(with_state(state, restart)));
    return router;
}

}  // namespace pellico::setup_routes
