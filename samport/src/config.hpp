#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/src/result.hpp"

namespace samport {

// The key file of one Worldline terminal: its API address and the two keys,
// secrets of the shop's terminal held only in the file and in memory.
struct SamportConfig {
    std::string terminal_url;  // never ends with '/'
    std::string integration_key;
    std::string secret_key;

    bool operator==(const SamportConfig&) const = default;

    // Reads the key file; `terminal_url`, when given, replaces the file's (which
    // is then not needed). The error text begins with the path, and never holds
    // the file's text, so no key ends up in a log.
    static base::Result<SamportConfig, std::string> load(const std::filesystem::path& path,
                                                         const std::optional<std::string>& terminal_url);
};

}  // namespace samport
