#include "pellico/src/serial_http_server.hpp"

#include "pellico/src/idle_server.hpp"

namespace pellico::serial_http_server {

// Stand-in until the serial print server lands: holds the address, serves nothing.
asio::awaitable<ServiceResult> run_serial_http_server(std::string /*port*/, std::uint32_t /*baud*/,
                                                      std::string http_addr,
                                                      std::filesystem::path /*asset_dir*/,
                                                      std::filesystem::path /*export_dir*/) {
    co_return co_await idle_server::hold(std::move(http_addr));
}

}  // namespace pellico::serial_http_server
