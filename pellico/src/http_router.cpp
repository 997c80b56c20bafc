#include "pellico/src/http_router.hpp"

#include <algorithm>
#include <iterator>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/src/ascii.hpp"
#include "base/src/config_file.hpp"

namespace pellico::http_router {
namespace {

std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> segments;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    for (;;) {
        const auto slash = path.find('/');
        segments.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos) return segments;
        path.remove_prefix(slash + 1);
    }
}

// Nothing for a broken escape: such a segment names nothing.
std::optional<std::string> percent_decoded(std::string_view segment) {
    std::string out;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] != '%') {
            out += segment[i];
            continue;
        }
        if (i + 2 >= segment.size()) return std::nullopt;
        const int high = base::ascii::hex_digit(segment[i + 1]);
        const int low = base::ascii::hex_digit(segment[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// The parameters when `path` fits the pattern.
std::optional<std::map<std::string, std::string>> fit(const std::vector<std::string>& pattern,
                                                      const std::vector<std::string>& path) {
    if (pattern.size() != path.size()) return std::nullopt;
    std::map<std::string, std::string> params;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i].size() > 1 && pattern[i].front() == ':') {
            if (path[i].empty()) return std::nullopt;
            auto value = percent_decoded(path[i]);
            if (!value) return std::nullopt;
            params[pattern[i].substr(1)] = std::move(*value);
        } else if (pattern[i] != path[i]) {
            return std::nullopt;
        }
    }
    return params;
}

}  // namespace

std::string Request::header(std::string_view name) const {
    const std::string* value = find_header(name);
    return value ? *value : std::string();
}

const std::string* Request::find_header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (base::ascii::equals_ignoring_case(n, name)) return &v;
    }
    return nullptr;
}

Response Response::text(unsigned status, std::string body) {
    return {status, "text/plain; charset=utf-8", std::move(body), {}, nullptr};
}

Response Response::html(unsigned status, std::string body) {
    return {status, "text/html; charset=utf-8", std::move(body), {}, nullptr};
}

Router& Router::route(std::string method, std::string pattern, Handler handler, std::size_t body_limit) {
    routes_.push_back({std::move(method), split_path(pattern), std::move(handler), {}, body_limit});
    return *this;
}

Response Response::of_file(unsigned status, std::string content_type, OpenedFile file, Fields headers) {
    return {status, std::move(content_type), {}, std::move(headers),
            std::make_shared<const OpenedFile>(std::move(file))};
}

Response Response::json(unsigned status, const nlohmann::ordered_json& body) {
    return {status, "application/json", base::compact_json(body), {}, nullptr};
}

Router& Router::merge(Router other) {
    routes_.insert(routes_.end(), std::make_move_iterator(other.routes_.begin()),
                   std::make_move_iterator(other.routes_.end()));
    return *this;
}

Router& Router::websocket(std::string pattern, WebSocketHandler handler) {
    routes_.push_back({"GET", split_path(pattern), {}, std::move(handler), default_body_limit});
    return *this;
}

Router::Match Router::find(std::string_view method, std::string_view path) const {
    const auto segments = split_path(path);
    Match match;
    Match head_by_get;  // a GET route answers HEAD unless the path has a HEAD route of its own
    std::vector<std::string_view> methods;
    for (const auto& route : routes_) {
        auto params = fit(route.segments, segments);
        if (!params) continue;
        if (route.method == method) {
            match.route = &route;
            match.params = std::move(*params);
            return match;
        }
        if (method == "HEAD" && route.method == "GET" && head_by_get.route == nullptr) {
            head_by_get.route = &route;
            head_by_get.params = std::move(*params);
        }
        if (std::find(methods.begin(), methods.end(), route.method) == methods.end()) {
            methods.push_back(route.method);
            if (route.method == "GET") methods.push_back("HEAD");
        }
    }
    if (head_by_get.route != nullptr) return head_by_get;
    match.status = methods.empty() ? 404 : 405;
    for (const auto m : methods) {
        if (!match.allow.empty()) match.allow += ", ";
        match.allow += m;
    }
    return match;
}

}  // namespace pellico::http_router
