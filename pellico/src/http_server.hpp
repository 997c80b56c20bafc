#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "discovery/src/announce.hpp"
#include "pellico/src/config.hpp"
#include "pellico/src/task.hpp"

namespace pellico::http_server {

// Serves the print server on the configuration's HTTP address until it stops.
// Failure texts: the refusal when the port is taken, "bind {}: {}",
// "HTTP server error: {}".
asio::awaitable<ServiceResult> run_http_server_with(config::Config config,
                                                    std::optional<std::filesystem::path> settings_path);

// The mDNS TXT properties that tell clients what the printer can do.
discovery::TxtProperties capabilities(const config::Config& config);

// Announces the print server bound to `bind_addr`; nothing (after "[mDNS] {}"
// on standard error) when that fails, and nothing for a loopback address.
std::optional<discovery::Announcement> announce(const discovery::TxtProperties& properties,
                                                std::string_view bind_addr);

}  // namespace pellico::http_server
