#pragma once

#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "pellico/src/runtime.hpp"

namespace pellico::runtime {

// Runs `job` on the runtime's blocking pool and resumes the caller with its
// result; an exception inside the job is rethrown in the caller.
template <typename F>
asio::awaitable<std::invoke_result_t<F&>> spawn_blocking(F job) {
    using R = std::invoke_result_t<F&>;
    auto& pool = blocking_pool(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(
        pool.get_executor(), [job = std::move(job)]() mutable -> asio::awaitable<R> { co_return job(); },
        asio::use_awaitable);
}

}  // namespace pellico::runtime
