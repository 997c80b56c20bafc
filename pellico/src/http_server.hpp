#pragma once

#include <filesystem>
#include <optional>

#include "pellico/src/config.hpp"
#include "pellico/src/task.hpp"

namespace pellico::http_server {

// Serves the print server on the configuration's HTTP address until it stops.
// Failure texts: the refusal when the port is taken, "bind {}: {}",
// "HTTP server error: {}".
asio::awaitable<ServiceResult> run_http_server_with(config::Config config,
                                                    std::optional<std::filesystem::path> settings_path);

}  // namespace pellico::http_server
