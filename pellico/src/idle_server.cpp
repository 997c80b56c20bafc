#include "pellico/src/idle_server.hpp"

#include <fmt/format.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pellico::idle_server {

asio::awaitable<ServiceResult> hold(std::string bind_addr) {
    const auto executor = co_await asio::this_coro::executor;
    const auto refuse = [&bind_addr](const std::string& why) {
        return base::fail(fmt::format("bind {}: {}", bind_addr, why));
    };

    const auto colon = bind_addr.rfind(':');
    if (colon == std::string::npos) co_return refuse("invalid socket address");
    std::string host = bind_addr.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

    asio::ip::tcp::resolver resolver(executor);
    boost::system::error_code error;
    const auto endpoints =
        resolver.resolve(host, bind_addr.substr(colon + 1),
                         asio::ip::resolver_base::passive | asio::ip::resolver_base::numeric_service, error);
    if (error) co_return refuse(error.message());
    if (endpoints.empty()) co_return refuse("no address to bind");

    asio::ip::tcp::acceptor acceptor(executor);
    const auto endpoint = endpoints.begin()->endpoint();
    if (acceptor.open(endpoint.protocol(), error); error) co_return refuse(error.message());
    if (acceptor.set_option(asio::socket_base::reuse_address(true), error); error)
        co_return refuse(error.message());
    if (acceptor.bind(endpoint, error); error) co_return refuse(error.message());
    if (acceptor.listen(asio::socket_base::max_listen_connections, error); error)
        co_return refuse(error.message());

    co_await idle();
    co_return ServiceResult{};
}

asio::awaitable<void> idle() {
    asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await never.async_wait(asio::use_awaitable);
}

}  // namespace pellico::idle_server
