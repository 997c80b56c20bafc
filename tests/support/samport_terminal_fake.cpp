#include "tests/support/samport_terminal_fake.hpp"

#include <algorithm>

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

    TerminalAnswer answer;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(recorded);
        if (observer_) observer_(recorded);
        if (!script_.empty()) answer = script_[std::min(requests_.size(), script_.size()) - 1];
    }
    if (!recorded.hash_accepted) {
        return ScriptedAnswer{401, R"({"errors":["Authorization: wrong key or hash"]})"};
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
