#include "pellico/src/async_lock.hpp"

#include <algorithm>

#include "pellico/src/wakeup.hpp"

namespace pellico::async_lock {

struct AsyncLock::Waiter {
    Wakeup wakeup;
    bool granted = false;
};

asio::awaitable<AsyncLock::Guard> AsyncLock::lock() {
    const auto executor = co_await asio::this_coro::executor;
    Waiter waiter{Wakeup(executor)};
    {
        std::lock_guard lock(mutex_);
        if (free_ > 0) {
            --free_;
            co_return Guard(*this);
        }
        waiter.wakeup.arm();
        queue_.push_back(&waiter);
    }
    // A waiter that leaves without its permit (cancelled, or dropped when the
    // runtime shuts down) leaves the queue, or passes on a permit just granted.
    struct Leave {
        AsyncLock& lock;
        Waiter& waiter;
        bool served = false;
        ~Leave() {
            if (served) return;
            std::unique_lock guard(lock.mutex_);
            if (waiter.granted) {
                guard.unlock();
                lock.unlock();
            } else {
                std::erase(lock.queue_, &waiter);
            }
        }
    } leave{*this, waiter};
    for (;;) {
        co_await waiter.wakeup.wait(mutex_);
        std::lock_guard lock(mutex_);
        if (waiter.granted) break;
    }
    leave.served = true;
    co_return Guard(*this);
}

std::optional<AsyncLock::Guard> AsyncLock::try_lock() {
    std::lock_guard lock(mutex_);
    if (free_ == 0) return std::nullopt;
    --free_;
    return Guard(*this);
}

void AsyncLock::unlock() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
        ++free_;
        return;
    }
    Waiter* next = queue_.front();
    queue_.pop_front();
    next->granted = true;  // the permit passes without being free in between
    next->wakeup.ring();
}

}  // namespace pellico::async_lock
