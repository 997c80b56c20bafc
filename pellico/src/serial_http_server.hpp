#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "pellico/src/task.hpp"

namespace pellico::serial_http_server {

// Serves print jobs for a printer on a serial port until the server stops.
// Failure texts: the refusal when the port is taken, "bind {}: {}",
// "HTTP server error: {}".
asio::awaitable<ServiceResult> run_serial_http_server(std::string port, std::uint32_t baud,
                                                      std::string http_addr, std::filesystem::path asset_dir,
                                                      std::filesystem::path export_dir);

}  // namespace pellico::serial_http_server
