#include "samport/src/client.hpp"

#include <fmt/format.h>

#include "base/src/config_file.hpp"
#include "base/src/utf8.hpp"
#include "samport/src/signing.hpp"

namespace samport {
namespace {

// The path the signature covers: what follows the address in the terminal URL
// ("http://host:port/api/v2" gives "/api/v2"), then the request's own path.
std::string signed_path(std::string_view terminal_url, std::string_view path) {
    std::size_t slash = std::string_view::npos;
    std::size_t from = 0;
    for (int n = 0; n < 3; ++n) {
        slash = terminal_url.find('/', from);
        if (slash == std::string_view::npos) break;
        from = slash + 1;
    }
    const std::string_view rest =
        slash == std::string_view::npos ? std::string_view() : terminal_url.substr(slash + 1);
    return fmt::format("/{}{}", rest, path);
}

// The header as text when it is visible ASCII (tabs allowed); empty otherwise,
// which no check accepts.
std::string header_text(const std::string* value) {
    if (value == nullptr) return {};
    for (const char c : *value) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return {};
    }
    return *value;
}

}  // namespace

nlohmann::json Reply::json() const {
    nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json() : parsed;
}

std::string error_text(std::string_view body) {
    const nlohmann::json value = Reply{0, std::string(body)}.json();
    if (value.is_object()) {
        if (const auto errors = value.find("errors"); errors != value.end() && errors->is_array() &&
                                                      !errors->empty()) {
            std::string joined;
            for (const auto& item : *errors) {
                if (!item.is_string()) continue;
                if (!joined.empty()) joined += "; ";
                joined += item.get<std::string>();
            }
            return joined;
        }
        if (const auto description = value.find("description");
            description != value.end() && description->is_string()) {
            return description->get<std::string>();
        }
    }
    return std::string(body);
}

SamportClient::SamportClient(SamportConfig config, base::http::Client http, Clock clock)
    : config_(std::move(config)), http_(std::move(http)), clock_(std::move(clock)) {}

base::Result<SamportClient, std::string> SamportClient::new_(SamportConfig config, Clock clock,
                                                             std::chrono::milliseconds timeout) {
    auto http = base::http::Client::create({timeout});
    if (!http) return base::fail(fmt::format("HTTP-klienten kunde inte skapas: {}", http.error().message));
    return SamportClient(std::move(config), std::move(http).value(), std::move(clock));
}

base::Result<Reply, std::string> SamportClient::call(std::string_view method, std::string_view path,
                                                     const std::optional<nlohmann::ordered_json>& body) {
    const std::string signed_on = signed_path(config_.terminal_url, path);
    // The bytes signed are the bytes sent.
    const std::string body_text = body ? base::compact_json(*body) : std::string();
    const std::string timestamp = clock_.next();
    const std::string hash = keyed_hash(config_.secret_key, {timestamp, method, signed_on, body_text});
    if (method != "GET" && method != "POST" && method != "DELETE") {
        return base::fail(fmt::format("okänt HTTP-verb {}", method));
    }

    base::http::Request request{std::string(method), config_.terminal_url + std::string(path), {}, body_text};
    request.headers = {
        {"Authorization", fmt::format("{} {} {}", kHashScheme, timestamp, hash)},
        {"Integration-Key", config_.integration_key},
        {"User-Agent", "tovarn/0.1.0"},
    };
    if (body) request.headers.push_back({"Content-Type", "application/json"});
    // An empty value keeps libcurl from adding its own "Accept: */*".
    request.headers.push_back({"Accept", ""});

    auto answer = http_.send(request);
    if (!answer) {
        const auto& error = answer.error();
        if (error.answered) {
            return base::fail(fmt::format("svaret från kortterminalen gick inte att läsa: {}", error.message));
        }
        return base::fail(fmt::format("kortterminalen svarar inte: {}", error.message));
    }
    const auto status = static_cast<std::uint16_t>(answer->status);
    // A refusal of the keys comes first: the terminal need not sign it.
    if (status == 401) {
        return base::fail(fmt::format("kortterminalen godtar inte nycklarna (401): {}",
                                      error_text(base::utf8::lossy(answer->body))));
    }
    // The hash covers the bytes the terminal sent, so it is checked before the
    // body is made valid UTF-8.
    if (!verify_server_authorization(config_.secret_key, method, signed_on,
                                     header_text(answer->header("Server-Authorization")), status, answer->body)) {
        return base::fail(std::string("kortterminalens svar kunde inte verifieras (Server-Authorization)"));
    }
    return Reply{status, base::utf8::lossy(answer->body)};
}

}  // namespace samport
