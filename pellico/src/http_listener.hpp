#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/src/result.hpp"
#include "pellico/src/http_router.hpp"
#include "pellico/src/task.hpp"

// The HTTP/1.1 side of this service's servers: binding, accepting, reading
// requests within bounds and writing the router's answers.
namespace pellico::http_listener {

// A request head longer than this is refused (431) and the connection closed.
constexpr std::size_t head_limit = 64 * 1024;
// A request not read whole within this (counted from the moment the server
// waits for it) ends its connection.
constexpr std::chrono::seconds read_timeout{30};
// HTTP connections served at once; an upgraded WebSocket leaves this count,
// as its route bounds its own clients. Further ones wait in the system's backlog.
constexpr std::size_t max_connections = 1024;

// Binds "host:port" (the host resolved first; "[::1]" allowed) and listens.
// Failure: "bind {addr}: {system text}".
base::Result<asio::ip::tcp::acceptor, std::string> bind(const asio::any_io_executor& executor,
                                                        const std::string& addr);

// Serves connections, each on a strand of its own, until the acceptor is
// closed, which is the failure (the accept error's text). Failed accepts (out
// of descriptors, a peer that gave up) are retried after 100 ms.
asio::awaitable<ServiceResult> serve(asio::ip::tcp::acceptor acceptor,
                                     std::shared_ptr<const http_router::Router> router);

}  // namespace pellico::http_listener
