#pragma once

#include <chrono>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pellico {

namespace asio = boost::asio;

// How one task waits for another, on any thread, to let it go on: the
// waiter arms and waits, the other rings. A ring that comes before the wait
// is not lost. Every call is made under the owner's mutex (`wait` takes it
// itself to start waiting), which is what makes the timer safe to share.
class Wakeup {
  public:
    explicit Wakeup(const asio::any_io_executor& executor) : timer_(executor) {}

    void arm() { timer_.expires_at(asio::steady_timer::time_point::max()); }
    void ring() { timer_.expires_at(asio::steady_timer::time_point::min()); }

    // Returns once rung; throws operation_aborted when the waiting task is cancelled.
    asio::awaitable<void> wait(std::mutex& owner) {
        boost::system::error_code ignored;  // a ring cancels the wait
        auto start = [this, &owner](auto handler) {
            std::lock_guard lock(owner);
            timer_.async_wait(std::move(handler));
        };
        auto token = asio::redirect_error(asio::use_awaitable, ignored);
        co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(start, token);
        const auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) {
            throw boost::system::system_error(asio::error::operation_aborted);
        }
    }

  private:
    asio::steady_timer timer_;
};

}  // namespace pellico
