#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "pellico/src/use_tuple.hpp"

namespace pellico {

namespace asio = boost::asio;

// Lets the calling task wait without holding a thread.
inline asio::awaitable<void> pause(std::chrono::milliseconds length) {
    asio::steady_timer timer(co_await asio::this_coro::executor, length);
    co_await timer.async_wait(use_tuple);
}

}  // namespace pellico
