#include "tests/support/samport_terminal_fake.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "samport/src/signing.hpp"

namespace testing_support {
namespace {

// The Authorization's fields split at single spaces.
std::vector<std::string> fields_of(const std::string& header) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t space; (space = header.find(' ', start)) != std::string::npos; start = space + 1) {
        fields.push_back(header.substr(start, space - start));
    }
    fields.push_back(header.substr(start));
    return fields;
}

std::string replaced(std::string text, std::string_view placeholder, const std::string& value) {
    for (std::size_t at = 0; (at = text.find(placeholder, at)) != std::string::npos; at += value.size()) {
        text.replace(at, placeholder.size(), value);
    }
    return text;
}

// Whether the path matches the pattern segment by segment, '*' matching any one.
bool route_matches(std::string_view pattern, std::string_view route) {
    while (true) {
        const std::size_t p = pattern.find('/');
        const std::size_t r = route.find('/');
        const std::string_view pattern_segment = pattern.substr(0, p);
        if (pattern_segment != "*" && pattern_segment != route.substr(0, r)) return false;
        if (p == std::string_view::npos || r == std::string_view::npos) return p == r;
        pattern.remove_prefix(p + 1);
        route.remove_prefix(r + 1);
    }
}

// The script's next answer; its last one repeats.
TerminalAnswer next_of(const std::vector<TerminalAnswer>& script, std::size_t& used) {
    if (script.empty()) return TerminalAnswer{};
    return script[std::min(used++, script.size() - 1)];
}

}  // namespace

SamportTerminalFake::SamportTerminalFake(std::string integration_key, std::string secret_key,
                                         std::string api_path)
    : integration_key_(std::move(integration_key)),
      secret_key_(std::move(secret_key)),
      api_path_(std::move(api_path)) {
    server_.answer_with([this](const ReceivedRequest& request) { return respond(request); });
}

void SamportTerminalFake::answer(std::vector<TerminalAnswer> script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

void SamportTerminalFake::answer_route(std::string route, std::vector<TerminalAnswer> script) {
    std::lock_guard lock(mutex_);
    std::erase_if(routes_, [&route](const Route& r) { return r.pattern == route; });
    routes_.push_back(Route{std::move(route), std::move(script)});
}

void SamportTerminalFake::on_request(std::function<void(const TerminalRequest&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

std::string SamportTerminalFake::url() const { return server_.base_url() + api_path_; }

std::vector<TerminalRequest> SamportTerminalFake::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

ScriptedAnswer SamportTerminalFake::respond(const ReceivedRequest& request) {
    TerminalRequest recorded{request.method, request.target, {}, request.body};
    for (const auto& [name, value] : request.headers) recorded.header_lines.push_back(name + ": " + value);

    const std::vector<std::string> authorization = fields_of(request.header("Authorization"));
    const std::string timestamp = authorization.size() == 3 ? authorization[1] : "";
    recorded.hash_accepted =
        authorization.size() == 3 && authorization[0] == samport::kHashScheme &&
        request.header("Integration-Key") == integration_key_ &&
        authorization[2] == samport::keyed_hash(secret_key_, {timestamp, request.method, request.target, request.body});

    if (!recorded.hash_accepted) {
        std::lock_guard lock(mutex_);
        requests_.push_back(recorded);
        if (observer_) observer_(recorded);
        return ScriptedAnswer{401, R"({"errors":["Authorization: wrong key or hash"]})"};
    }
    std::string_view path = request.target;
    if (path.starts_with(api_path_)) path.remove_prefix(api_path_.size());
    const std::string route = request.method + " " + std::string(path.substr(0, path.find('?')));
    const auto posted = request.method == "POST" ? nlohmann::json::parse(request.body, nullptr, false)
                                                 : nlohmann::json();
    const bool operation = posted.is_object() && posted.contains("operationId");

    TerminalAnswer answer;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(recorded);
        if (observer_) observer_(recorded);
        const auto own = std::find_if(routes_.begin(), routes_.end(),
                                      [&route](const Route& r) { return route_matches(r.pattern, route); });
        answer = own != routes_.end() ? next_of(own->script, own->used) : next_of(script_, script_used_);
        if (operation && posted["operationId"].is_string()) operation_id_ = posted["operationId"];
        answer.body = replaced(answer.body, "{operationId}", operation_id_);
    }
    if (operation && posted["operationId"] != posted.value("customData", nlohmann::json())) {
        answer = TerminalAnswer{400, R"({"errors":["customData differs from operationId"]})"};
    }
    if (answer.silent) return ScriptedAnswer::silence();

    ScriptedAnswer reply{answer.status, answer.body};
    const std::string stamp = answer.timestamp.empty() ? timestamp : answer.timestamp;
    const auto hash_with = [&](const std::string& key) {
        return samport::keyed_hash(key, {stamp, request.method, request.target, std::to_string(answer.status),
                                         answer.body});
    };
    const std::string scheme(samport::kHashScheme);
    switch (answer.signature) {
        case TerminalSignature::Signed:
            reply.headers.emplace_back("Server-Authorization", scheme + " " + stamp + " " + hash_with(secret_key_));
            break;
        case TerminalSignature::WrongKey:
            reply.headers.emplace_back("Server-Authorization",
                                       scheme + " " + stamp + " " + hash_with(secret_key_ + "-other"));
            break;
        case TerminalSignature::Malformed:
            reply.headers.emplace_back("Server-Authorization",
                                       replaced(replaced(answer.header, "{ts}", stamp), "{hash}", hash_with(secret_key_)));
            break;
        case TerminalSignature::Absent: break;
    }
    return reply;
}

}  // namespace testing_support
