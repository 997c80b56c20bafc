#include "src/bin/sandrel/installningar.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include <unistd.h>

#include "base/src/config_file.hpp"
#include "base/src/file_io.hpp"
#include "base/src/json_strict.hpp"
#include "src/bin/sandrel/card_terminals.hpp"
#include "src/bin/sandrel/editor_lock.hpp"
#include "src/bin/sandrel/network.hpp"
#include "src/card_payment_config.hpp"

namespace sandrel::installningar {
namespace {

namespace http_util = tovarn::http_util;
using Json = nlohmann::ordered_json;
using tovarn::vat_rates::VatRates;

// The exact answers the settings page compares with.
constexpr std::string_view kNoCardPayment = R"({"provider":"none"})";
constexpr std::string_view kSavedNone = R"({"saved":true,"provider":"none"})";

void write_exact_json(int fd, std::string_view body) {
    (void)http_util::write_response(fd, 200, "application/json", body);
}

// The body as JSON, or nothing once the 400 answer is written.
std::optional<Json> body_or_answer(int fd, http_util::BufferedReader& reader, const http_util::RequestHead& head) {
    auto body = http_util::read_json_body(reader, head.content_length);
    if (!body) {
        http_util::write_error(fd, 400, body.error());
        return std::nullopt;
    }
    return std::move(*body);
}

Json rates_answer(const VatRates& table) {
    Json list = Json::array();
    for (const auto& entry : table.rates) list.push_back(vat_rate_to_json(entry));
    return Json{{"rates", std::move(list)}};
}

void get_vat_rates(int fd, const tovarn::data_paths::DataPaths& paths) {
    const auto table = VatRates::load(paths.vat_rates_path);
    if (!table) return http_util::write_error(fd, 500, table.error());
    http_util::write_json(fd, rates_answer(*table));
}

void post_vat_rates(int fd, http_util::BufferedReader& reader, const http_util::RequestHead& head,
                    const tovarn::data_paths::DataPaths& paths) {
    const auto body = body_or_answer(fd, reader, head);
    if (!body) return;
    const auto rates = body->is_object() ? body->find("rates") : body->end();
    if (rates == body->end() || !rates->is_array()) {
        return http_util::write_error(fd, 400, "missing or non-array rates");
    }
    const auto table = json_to_vat_rates(*rates);
    if (!table) return http_util::write_error(fd, 400, table.error());
    std::lock_guard lock(editor_lock);
    const auto saved = table->save(paths.vat_rates_path);
    if (!saved) return http_util::write_error(fd, 500, saved.error());
    http_util::write_json(fd, rates_answer(*table));
}

void get_card_payment(int fd, const std::filesystem::path& path) {
    const auto text = base::read_text_file(path);
    if (!text) {
        if (text.error().not_found) return write_exact_json(fd, kNoCardPayment);
        return http_util::write_error(fd, 500, base::config_error(path, text.error().message));
    }
    const auto parsed = base::json::parse(*text);
    if (!parsed) return http_util::write_error(fd, 500, base::config_error(path, "ogiltig JSON: " + parsed.error()));
    http_util::write_json(fd, base::json::to_plain(*parsed));
}

void remove_card_payment(int fd, const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return http_util::write_error(fd, 500, base::config_error(path, std::strerror(errno)));
    }
    write_exact_json(fd, kSavedNone);
}

// The loader's message without the file it names: the page shows it beside
// the field, and the file is a temporary one.
std::string without_path(const std::string& message, const std::filesystem::path& path) {
    const std::string prefix = path.string() + ": ";
    if (message.starts_with(prefix)) return message.substr(prefix.size());
    const auto separator = message.find(": ");
    return separator == std::string::npos ? message : message.substr(separator + 2);
}

// The settings are written beside the file and checked there by the till's
// own loader before they replace it, so the till never meets a file it refuses.
void post_card_payment(int fd, http_util::BufferedReader& reader, const http_util::RequestHead& head,
                       const std::filesystem::path& path) {
    const auto body = body_or_answer(fd, reader, head);
    if (!body) return;
    std::lock_guard lock(editor_lock);
    const auto provider = body->is_object() ? body->find("provider") : body->end();
    if (provider != body->end() && *provider == "none") return remove_card_payment(fd, path);

    const auto temporary = base::write_temporary_beside(path, base::pretty_json(*body));
    if (!temporary) return http_util::write_error(fd, 500, temporary.error().message);
    const auto checked = tovarn::card_payment_config::CardPaymentConfig::load(*temporary);
    if (!checked) {
        ::unlink(temporary->c_str());
        return http_util::write_error(fd, 400, without_path(checked.error().message, *temporary));
    }
    const auto renamed = base::rename_over(*temporary, path);
    if (!renamed) return http_util::write_error(fd, 500, renamed.error().message);
    http_util::write_json(fd, Json{{"saved", true}});
}

void get_discovered(int fd) {
    if (const auto* network = NETWORK.get()) return http_util::write_json(fd, network->to_json());
    http_util::write_json(fd, Json{{"services", Json::array()}, {"errors", {"upptäckten är inte startad"}}});
}

}  // namespace

Json vat_rate_to_json(const tovarn::vat_rates::VatRateEntry& entry) {
    return Json{{"index", entry.index}, {"percent", entry.percent}};
}

base::Result<VatRates, std::string> json_to_vat_rates(const Json& rates) { return VatRates::from_rate_array(rates); }

bool route(const tovarn::tcp::Socket& connection, http_util::BufferedReader& reader,
           const http_util::RequestHead& head, const tovarn::data_paths::DataPaths& paths) {
    const int fd = connection.fd();
    const std::string_view path = head.path;
    const bool get = head.method == "GET";
    const bool post = head.method == "POST";
    if (get && path == "/vat_rates") {
        get_vat_rates(fd, paths);
    } else if (post && path == "/vat_rates") {
        post_vat_rates(fd, reader, head, paths);
    } else if (get && path == "/card_payment") {
        get_card_payment(fd, paths.card_payment_path);
    } else if (post && path == "/card_payment") {
        post_card_payment(fd, reader, head, paths.card_payment_path);
    } else if (get && (path == "/card_terminals" || path.starts_with("/card_terminals?"))) {
        const bool search = path.find("scan=1") != std::string_view::npos;
        http_util::write_json(fd, card_terminals(paths.card_terminals_seen_path, search));
    } else if (get && path == "/discovered") {
        get_discovered(fd);
    } else {
        return false;
    }
    return true;
}

}  // namespace sandrel::installningar
