#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pellico/src/task.hpp"

// Start-up check of a server address: who, if anyone, answers on it already.
namespace pellico::config {

// Succeeds when nothing accepts a connection on `addr` within 500 ms; else
// the text that names the occupant ("another pellico (assets -> ...)" when it
// answers GET /status like this service) and how to free the port.
asio::awaitable<ServiceResult> refuse_if_port_is_taken(std::string addr);

// The text value of `key` in compact JSON, found by scanning for "key":" (no
// space around the colon); a doubled backslash reads as one, other escapes
// stay as written, and an escaped quote ends the value.
std::optional<std::string> extract_json_string(std::string_view json, std::string_view key);

}  // namespace pellico::config
