#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "base/src/file_io.hpp"
#include "base/src/json_strict.hpp"
#include "base/src/result.hpp"

// What every settings loader and writer shares: a configuration error is the
// file's path, a colon, a blank and the message.
namespace base {

std::string config_error(const std::filesystem::path& path, std::string_view message);

struct ConfigFileError {
    bool not_found = false;  // many settings fall back on their defaults then
    std::string message;     // already "path: problem"
};

// Reads the file as UTF-8 and parses it strictly as one JSON value.
Result<json::Value, ConfigFileError> read_json_file(const std::filesystem::path& path);

// The same for the file's bytes already read, with the same messages.
Result<json::Value, ConfigFileError> parse_json_text(const std::filesystem::path& path, std::string_view text);

// Pretty-printed with a two-space indent; text that is not UTF-8 is replaced
// by U+FFFD rather than refused, so a write never fails on a stray byte.
std::string pretty_json(const nlohmann::ordered_json& value);
std::string pretty_json(const nlohmann::json& value);

// On one line without any blank added, invalid UTF-8 replaced by U+FFFD as above:
// the form for bodies on the wire.
std::string compact_json(const nlohmann::ordered_json& value);
std::string compact_json(const nlohmann::json& value);

// The settings file written atomically (see write_file_atomic); 0600 for secrets.
Status write_json_file(const std::filesystem::path& path, const nlohmann::ordered_json& value,
                       mode_t mode = kSharedFileMode);
Status write_json_file(const std::filesystem::path& path, const nlohmann::json& value,
                       mode_t mode = kSharedFileMode);

}  // namespace base
