#pragma once

#include <filesystem>
#include <string>

#include "base/src/result.hpp"

namespace tovarn::cleancash_config {

struct CleanCashConfigError {
    std::string message;  // "path: problem"
};

// Where the control unit is reached: the WebSocket URL of the printer
// service's serial bridge, from config/cleancash.json
// ({"cleancash": {"websocketUrl": "ws://127.0.0.1:8765/ws"}}).
struct CleanCashConfig {
    std::string websocket_url;  // as written, surrounding blanks included

    // The file is required: a missing file is an error like any other.
    static base::Result<CleanCashConfig, CleanCashConfigError> load(const std::filesystem::path& path);
};

}  // namespace tovarn::cleancash_config
