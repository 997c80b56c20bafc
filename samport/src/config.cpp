#include "samport/src/config.hpp"

#include <string_view>

#include "base/src/config_file.hpp"

namespace samport {
namespace {

using base::json::Value;

// The member's text when it is a string; nothing for any other type.
const std::string* string_member(const Value& root, std::string_view key) {
    const Value* value = root.is_object() ? root.find(key) : nullptr;
    return value != nullptr && value->kind == Value::Kind::String ? &value->text : nullptr;
}

const std::string* non_empty_member(const Value& root, std::string_view key) {
    const std::string* text = string_member(root, key);
    return text != nullptr && !text->empty() ? text : nullptr;
}

}  // namespace

base::Result<SamportConfig, std::string> SamportConfig::load(const std::filesystem::path& path,
                                                             const std::optional<std::string>& terminal_url) {
    // There are no defaults: a missing file is as much an error as a broken one.
    auto file = base::read_json_file(path);
    if (!file) return base::fail(std::move(file).error().message);
    const Value& root = *file;

    SamportConfig config;
    if (terminal_url) {
        config.terminal_url = *terminal_url;
    } else if (const std::string* url = string_member(root, "terminal_url")) {
        config.terminal_url = *url;
    } else {
        return base::fail(base::config_error(path, "terminal_url saknas"));
    }
    const std::string* integration_key = non_empty_member(root, "integration_key");
    if (integration_key == nullptr) return base::fail(base::config_error(path, "integration_key saknas"));
    const std::string* secret_key = non_empty_member(root, "secret_key");
    if (secret_key == nullptr) return base::fail(base::config_error(path, "secret_key saknas"));
    config.integration_key = *integration_key;
    config.secret_key = *secret_key;

    while (!config.terminal_url.empty() && config.terminal_url.back() == '/') config.terminal_url.pop_back();
    return config;
}

}  // namespace samport
