#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

// A lock that a task awaits instead of blocking its thread, with one permit
// unless told more, handed to waiters in the order they came (Asio has none).
namespace pellico::async_lock {

namespace asio = boost::asio;

class AsyncLock {
  public:
    // Holds the permit until it goes.
    class Guard {
      public:
        explicit Guard(AsyncLock& lock) : lock_(&lock) {}
        Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (lock_ != nullptr) lock_->unlock();
        }

      private:
        AsyncLock* lock_;
    };

    explicit AsyncLock(std::size_t permits = 1) : free_(permits) {}
    AsyncLock(const AsyncLock&) = delete;
    AsyncLock& operator=(const AsyncLock&) = delete;

    // Throws operation_aborted when the waiting task is cancelled; the permit
    // then goes to the next waiter as if this one had never come.
    asio::awaitable<Guard> lock();

    // The permit if one is free now, without waiting.
    std::optional<Guard> try_lock();

  private:
    struct Waiter;
    void unlock();

    std::mutex mutex_;  // guards everything below
    std::size_t free_;
    std::deque<Waiter*> queue_;
};

}  // namespace pellico::async_lock
