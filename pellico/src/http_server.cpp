#include "pellico/src/http_server.hpp"

#include "pellico/src/idle_server.hpp"

namespace pellico::http_server {

// Stand-in until the print server lands: holds the address, serves nothing.
asio::awaitable<ServiceResult> run_http_server_with(config::Config config,
                                                    std::optional<std::filesystem::path> /*settings_path*/) {
    co_return co_await idle_server::hold(config.http_addr);
}

}  // namespace pellico::http_server
