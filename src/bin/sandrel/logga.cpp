#include "src/bin/sandrel/logga.hpp"

#include <mutex>

#include "base/src/config_file.hpp"
#include "base/src/http_client.hpp"
#include "base/src/quoted.hpp"
#include "src/bin/sandrel/body_bounds.hpp"
#include "src/bin/sandrel/editor_lock.hpp"
#include "src/printer_service_config.hpp"

namespace sandrel::logga {
namespace {

namespace http_util = tovarn::http_util;
using Json = nlohmann::ordered_json;
using tovarn::receipt_logo::ReceiptLogoConfig;

constexpr std::string_view kMissingData = "missing data (base64-encoded PNG)";
constexpr std::string_view kWidthRange = "width_percent must be greater than 0 and at most 100";

std::string asset_url(std::string_view base_url, std::string_view asset_id) {
    // The base is taken exactly as configured: a trailing slash stays.
    return std::string(base_url) + "/asset/" + std::string(asset_id);
}

std::string unreachable(std::string_view base_url, const base::http::HttpError& error) {
    return "nådde inte skrivaren på " + std::string(base_url) + ": " + error.message;
}

std::string answered(int status) {
    return "skrivaren svarade " + base::http::status_text(status);
}

bool is_success(int status) {
    return status >= 200 && status <= 299;
}

// One request on a client of its own, or the text of why it got no answer;
// a failure after the status line had come is `broken_answer` and the
// client's text when the caller names one.
base::Result<base::http::Response, std::string> ask_printer(std::string_view base_url,
                                                            const base::http::Request& request,
                                                            std::chrono::milliseconds timeout,
                                                            base::http::RequestOptions options = {},
                                                            std::string_view broken_answer = {}) {
    auto client = base::http::Client::create({timeout});
    if (!client) return base::fail(client.error().message);
    auto response = client->send(request, options);
    if (!response) {
        if (response.error().answered && !broken_answer.empty()) {
            return base::fail(std::string(broken_answer) + response.error().message);
        }
        return base::fail(unreachable(base_url, response.error()));
    }
    return std::move(response).value();
}

void show_settings(int fd, const tovarn::data_paths::DataPaths& paths) {
    const auto settings = ReceiptLogoConfig::load(paths.receipt_logo_path);
    if (!settings) return http_util::write_error(fd, 500, settings.error().message);
    Json answer = settings_to_json(*settings);
    const auto base_url = printer_base_url(paths.printer_service_path);
    const Json state = base_url ? picture_stored(*base_url, settings->source)
                                : Json{{"stored", nullptr}, {"printer_error", base_url.error()}};
    answer.update(state);
    http_util::write_json(fd, answer);
}

void change_settings(int fd, http_util::BufferedReader& reader, const http_util::RequestHead& head,
                     const tovarn::data_paths::DataPaths& paths) {
    const auto body = http_util::read_json_body(reader, head.content_length, body_bounds::kRoutes.logo_settings);
    if (!body) return http_util::write_error(fd, body.error().status, body.error().message);
    const Json& posted = body->is_object() ? *body : Json::object();

    const std::lock_guard lock(editor_lock);
    auto loaded = ReceiptLogoConfig::load(paths.receipt_logo_path);
    if (!loaded) return http_util::write_error(fd, 500, loaded.error().message);
    ReceiptLogoConfig settings = std::move(loaded).value();
    if (const auto enabled = posted.find("enabled"); enabled != posted.end() && enabled->is_boolean()) {
        settings.enabled = enabled->get<bool>();
    }
    if (const auto align = posted.find("align"); align != posted.end() && align->is_string()) {
        const auto& name = align->get_ref<const std::string&>();
        const auto known = tovarn::receipt_layout::align_from_name(name);
        if (!known) return http_util::write_error(fd, 400, "unknown align " + base::quoted(name));
        settings.align = *known;
    }
    if (const auto width = posted.find("width_percent"); width != posted.end() && width->is_number()) {
        settings.width_percent = width->get<double>();
    }
    if (!(settings.width_percent > 0 && settings.width_percent <= 100)) {
        return http_util::write_error(fd, 400, kWidthRange);
    }
    if (auto written = write_json_atomically(paths.receipt_logo_path, settings_to_json(settings)); !written) {
        return http_util::write_error(fd, 500, written.error());
    }
    const auto stored = ReceiptLogoConfig::load(paths.receipt_logo_path);
    if (!stored) return http_util::write_error(fd, 500, stored.error().message);
    http_util::write_json(fd, settings_to_json(*stored));
}

void upload(int fd, http_util::BufferedReader& reader, const http_util::RequestHead& head,
            const tovarn::data_paths::DataPaths& paths) {
    const auto body = http_util::read_json_body(reader, head.content_length, body_bounds::kRoutes.logo_upload);
    if (!body) return http_util::write_error(fd, body.error().status, body.error().message);
    const auto data = body->is_object() ? body->find("data") : body->end();
    if (data == body->end() || !data->is_string()) return http_util::write_error(fd, 400, kMissingData);
    const auto settings = ReceiptLogoConfig::load(paths.receipt_logo_path);
    if (!settings) return http_util::write_error(fd, 500, settings.error().message);
    const auto base_url = printer_base_url(paths.printer_service_path);
    if (!base_url) return http_util::write_error(fd, 502, base_url.error());
    const auto answer = upload_asset(*base_url, settings->source, data->get_ref<const std::string&>());
    if (!answer) return http_util::write_error(fd, answer.error().status, answer.error().message);
    http_util::write_json(fd, *answer);
}

void preview(int fd, const tovarn::data_paths::DataPaths& paths) {
    const auto settings = ReceiptLogoConfig::load(paths.receipt_logo_path);
    if (!settings) return http_util::write_error(fd, 500, settings.error().message);
    const auto base_url = printer_base_url(paths.printer_service_path);
    if (!base_url) return http_util::write_error(fd, 502, base_url.error());
    const auto picture = fetch_picture(*base_url, settings->source);
    if (!picture) return http_util::write_error(fd, picture.error().status, picture.error().message);
    (void)http_util::write_response(fd, 200, "image/png", *picture);
}

}  // namespace

base::Result<std::string, std::string> printer_base_url(const std::filesystem::path& printer_service_path) {
    auto config = tovarn::printer_service_config::PrinterServiceConfig::load(printer_service_path);
    if (!config) return base::fail("kunde inte läsa skrivartjänstens adress: " + config.error().message);
    return std::move(config->base_url);
}

base::Result<Json, PictureError> upload_asset(std::string_view base_url, std::string_view asset_id,
                                              std::string_view base64_png,
                                              std::chrono::milliseconds timeout) {
    const base::http::Request request{"POST",
                                      asset_url(base_url, asset_id),
                                      {{"Content-Type", "application/json"}},
                                      base::compact_json(Json{{"type", "png"}, {"data", base64_png}})};
    const auto response = ask_printer(base_url, request, timeout);
    if (!response) return base::fail(PictureError{502, response.error()});
    Json answer = Json::parse(response->body, nullptr, false);
    if (answer.is_discarded()) answer = Json{{"success", false}, {"message", "oläsbart svar från skrivaren"}};
    if (is_success(response->status)) return answer;
    // The printer service refuses the picture itself (not Base64, not a PNG,
    // too large) with 400 or 413: the sender's fault, told as such.
    const std::uint16_t status = response->status == 400 || response->status == 413 ? response->status : 502;
    const auto message = answer.is_object() ? answer.find("message") : answer.end();
    if (message != answer.end() && message->is_string())
        return base::fail(PictureError{status, message->get<std::string>()});
    return base::fail(PictureError{status, answered(response->status)});
}

Json picture_stored(std::string_view base_url, std::string_view asset_id, std::chrono::milliseconds timeout) {
    const auto state = [](Json stored, Json error) {
        return Json{{"stored", std::move(stored)}, {"printer_error", std::move(error)}};
    };
    const auto response = ask_printer(base_url, {"GET", asset_url(base_url, asset_id), {}, {}}, timeout,
                                      {std::nullopt, /*discard_body=*/true});
    if (!response) return state(nullptr, response.error());
    if (is_success(response->status)) return state(true, nullptr);
    if (response->status == 404) return state(false, nullptr);
    return state(nullptr, answered(response->status));
}

base::Result<std::string, PictureError> fetch_picture(std::string_view base_url, std::string_view asset_id,
                                                      std::chrono::milliseconds timeout) {
    auto response = ask_printer(base_url, {"GET", asset_url(base_url, asset_id), {}, {}}, timeout, {},
                                "kunde inte läsa bilden från skrivaren: ");
    if (!response) return base::fail(PictureError{502, response.error()});
    if (response->status == 404) return base::fail(PictureError{404, "ingen logga lagrad"});
    if (!is_success(response->status)) return base::fail(PictureError{502, answered(response->status)});
    return std::move(response->body);
}

Json settings_to_json(const ReceiptLogoConfig& settings) {
    return {
        {"enabled", settings.enabled},
        {"source", settings.source},
        {"align", tovarn::receipt_layout::align_name(settings.align)},
        {"width_percent", settings.width_percent},
    };
}

base::Result<void, std::string> write_json_atomically(const std::filesystem::path& path, const Json& value) {
    if (auto written = base::write_json_file(path, value); !written)
        return base::fail(written.error().message);
    return {};
}

bool route(const tovarn::tcp::Socket& connection, http_util::BufferedReader& reader,
           const http_util::RequestHead& head, const tovarn::data_paths::DataPaths& paths) {
    const int fd = connection.fd();
    if (head.method == "GET" && head.path == "/logo") {
        show_settings(fd, paths);
    } else if (head.method == "POST" && head.path == "/logo") {
        change_settings(fd, reader, head, paths);
    } else if (head.method == "POST" && head.path == "/logo/image") {
        upload(fd, reader, head, paths);
    } else if (head.method == "GET" && head.path.starts_with("/logo/preview")) {
        preview(fd, paths);
    } else {
        return false;
    }
    return true;
}

}  // namespace sandrel::logga
