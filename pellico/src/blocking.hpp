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
//
// Name the job before awaiting it: g++ 12 destroys a lambda (or any other
// brace-initialised aggregate) that is written inside a co_await expression
// twice. Hence also the named steps below.
template <typename F>
asio::awaitable<std::invoke_result_t<F&>> spawn_blocking(F job) {
    using R = std::invoke_result_t<F&>;
    auto& pool = blocking_pool(co_await asio::this_coro::executor);
    auto run = [job = std::move(job)]() mutable -> asio::awaitable<R> { co_return job(); };
    auto done = asio::co_spawn(pool.get_executor(), std::move(run), asio::use_awaitable);
    co_return co_await std::move(done);
}

}  // namespace pellico::runtime
