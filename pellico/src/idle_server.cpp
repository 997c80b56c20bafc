#include "pellico/src/idle_server.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "pellico/src/http_listener.hpp"

namespace pellico::idle_server {

asio::awaitable<ServiceResult> hold(std::string bind_addr) {
    const auto executor = co_await asio::this_coro::executor;
    auto acceptor = http_listener::bind(executor, bind_addr);
    if (!acceptor) co_return base::fail(std::move(acceptor).error());
    co_await idle();
    co_return ServiceResult{};
}

asio::awaitable<void> idle() {
    asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await never.async_wait(asio::use_awaitable);
}

}  // namespace pellico::idle_server
