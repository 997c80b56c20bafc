#pragma once

#include <chrono>
#include <memory>

#include "pellico/src/config.hpp"

namespace pellico::http_server {

// The print server's shared state, itself shared by all its handlers.
struct AppState {
    // Also held by the setup page, which replaces the configuration on save.
    std::shared_ptr<config::LiveConfig> config;
    std::chrono::steady_clock::time_point started;

    // A complete copy of the live configuration, for one request.
    config::Config cfg() const { return config->snapshot(); }
};

}  // namespace pellico::http_server
