#include "src/bin/sandrel/installningar.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>

#include <unistd.h>

#include <fmt/format.h>

#include "base/src/config_file.hpp"
#include "base/src/file_io.hpp"
#include "base/src/json_strict.hpp"
#include "base/src/quoted.hpp"
#include "src/bin/sandrel/body_bounds.hpp"
#include "src/bin/sandrel/card_terminals.hpp"
#include "src/bin/sandrel/editor_lock.hpp"
#include "src/bin/sandrel/network.hpp"
#include "src/card_payment_config.hpp"
#include "src/function_concepts.hpp"

namespace sandrel::installningar {
namespace {

namespace http_util = tovarn::http_util;
using Json = nlohmann::ordered_json;
using tovarn::function_concepts::ConceptMap;
using tovarn::function_concepts::FunctionConcepts;
using tovarn::vat_rates::VatRates;

// The body as JSON, or nothing once the 400 (413 beyond the settings'
// bounds) answer is written.
std::optional<Json> body_or_answer(int fd, http_util::BufferedReader& reader, const http_util::RequestHead& head) {
    auto body = http_util::read_json_body(reader, head.content_length, body_bounds::kRoutes.settings);
    if (!body) {
        http_util::write_error(fd, body.error().status, body.error().message);
        return std::nullopt;
    }
    return std::move(*body);
}

// The body's member `key` when it is an array (or an object), or nothing once
// the 400 answer is written.
std::optional<Json> member_or_answer(int fd, http_util::BufferedReader& reader, const http_util::RequestHead& head,
                                     const char* key, bool object) {
    auto body = body_or_answer(fd, reader, head);
    if (!body) return std::nullopt;
    const auto member = body->is_object() ? body->find(key) : body->end();
    if (member == body->end() || (object ? !member->is_object() : !member->is_array())) {
        http_util::write_error(fd, 400, fmt::format("missing or non-{} {}", object ? "object" : "array", key));
        return std::nullopt;
    }
    return std::move(*member);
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
    const auto rates = member_or_answer(fd, reader, head, "rates", false);
    if (!rates) return;
    const auto table = json_to_vat_rates(*rates);
    if (!table) return http_util::write_error(fd, 400, table.error());
    std::lock_guard lock(editor_lock);
    const auto saved = table->save(paths.vat_rates_path);
    if (!saved) return http_util::write_error(fd, 500, saved.error());
    http_util::write_json(fd, rates_answer(*table));
}

Json concepts_answer(const ConceptMap& concepts) {
    Json map = Json::object();
    for (const auto& [function, concept_text] : concepts) map[function] = concept_text;
    return Json{{"concepts", std::move(map)}};
}

void get_function_concepts(int fd, const std::filesystem::path& path) {
    const auto stored = FunctionConcepts::load(path);
    if (!stored) return http_util::write_error(fd, 500, stored.error().message);
    http_util::write_json(fd, concepts_answer(stored->concepts));
}

// The posted concepts replace the stored ones whole; each name is checked
// before its value, in the order sent.
void post_function_concepts(int fd, http_util::BufferedReader& reader, const http_util::RequestHead& head,
                            const std::filesystem::path& path) {
    const auto concepts = member_or_answer(fd, reader, head, "concepts", true);
    if (!concepts) return;
    ConceptMap accepted;
    for (const auto& [function, concept_text] : concepts->items()) {
        if (tovarn::function_concepts::find_panel_function(function) == nullptr) {
            return http_util::write_error(fd, 400, "unknown function " + base::quoted(function));
        }
        if (!concept_text.is_string()) {
            return http_util::write_error(fd, 400, "concept for " + base::quoted(function) + " must be a string");
        }
        accepted[function] = concept_text.get<std::string>();
    }
    std::lock_guard lock(editor_lock);
    const auto saved = FunctionConcepts::save(path, accepted);
    if (!saved) return http_util::write_error(fd, 500, saved.error().message);
    http_util::write_json(fd, concepts_answer(accepted));
}

void get_card_payment(int fd, const std::filesystem::path& path) {
    const auto text = base::read_text_file(path);
    if (!text) {
        if (text.error().not_found) return http_util::write_json(fd, Json{{"provider", "none"}});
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
    http_util::write_json(fd, Json{{"saved", true}, {"provider", "none"}});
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
    // The file holds the settings the till reads and nothing else.
    if (!body->is_object()) return http_util::write_error(fd, 400, "card payment settings must be an object");
    for (const auto& [key, value] : body->items()) {
        const auto& known = tovarn::card_payment_config::kKeys;
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            return http_util::write_error(fd, 400, "unknown key " + base::quoted(key));
        }
    }
    std::lock_guard lock(editor_lock);
    const auto provider = body->find("provider");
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
    } else if (get && path == "/function_concepts") {
        get_function_concepts(fd, paths.function_concepts_path);
    } else if (post && path == "/function_concepts") {
        post_function_concepts(fd, reader, head, paths.function_concepts_path);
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
