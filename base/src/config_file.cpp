#include "base/src/config_file.hpp"

#include <fmt/format.h>

#include "base/src/file_io.hpp"
#include "base/src/utf8.hpp"

namespace base {

std::string config_error(const std::filesystem::path& path, std::string_view message) {
    return fmt::format("{}: {}", path.string(), message);
}

Result<json::Value, ConfigFileError> read_json_file(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return fail(ConfigFileError{text.error().not_found, config_error(path, text.error().message)});
    return parse_json_text(path, *text);
}

Result<json::Value, ConfigFileError> parse_json_text(const std::filesystem::path& path, std::string_view text) {
    if (!utf8::is_valid(text)) return fail(ConfigFileError{false, config_error(path, kNotUtf8)});
    auto value = json::parse(text);
    if (!value) return fail(ConfigFileError{false, config_error(path, value.error())});
    return std::move(value).value();
}

std::string pretty_json(const nlohmann::ordered_json& value) {
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string pretty_json(const nlohmann::json& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string compact_json(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string compact_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status write_json_file(const std::filesystem::path& path, const nlohmann::ordered_json& value, mode_t mode) {
    return write_file_atomic(path, pretty_json(value), mode);
}

Status write_json_file(const std::filesystem::path& path, const nlohmann::json& value, mode_t mode) {
    return write_file_atomic(path, pretty_json(value), mode);
}

}  // namespace base
