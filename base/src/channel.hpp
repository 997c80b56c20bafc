#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/src/result.hpp"

// An unbounded first-in-first-out channel between threads: many senders, one
// receiver. Its ends tell each other when they go away, so nobody waits for
// an answer that can no longer come: once every sender is dropped the
// receiver drains what is queued and then gets nothing; once the receiver is
// dropped every send fails and what was still queued is dropped with it.
namespace base::channel {

namespace detail {

template <typename T>
struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
};

}  // namespace detail

template <typename T>
class Receiver;

// Why a timed receive came back without a value.
enum class RecvError : std::uint8_t {
    TimedOut,  // nothing came within the time given
    Closed,    // the queue is empty and no sender is left
};

template <typename T>
class Sender {
  public:
    // A sender of no channel: every send fails.
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { detach(); }

    // Queues the value; false (and the value is dropped) when the receiver is gone.
    // Never blocks.
    bool send(T value) const {
        if (!state_) return false;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->queue.push_back(std::move(value));
        }
        state_->ready.notify_one();
        return true;
    }

    // How many values wait for the receiver; 0 for a sender of no channel.
    std::size_t queued() const {
        if (!state_) return 0;
        std::lock_guard lock(state_->mutex);
        return state_->queue.size();
    }

  private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make();

    explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) { attach(); }

    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return;
        bool last = false;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->ready.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::State<T>> state_;
};

template <typename T>
class Receiver {
  public:
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // The next value, waiting as long as it takes; nothing once the queue is
    // empty and no sender is left.
    std::optional<T> recv() {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (state_->queue.empty()) return std::nullopt;
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        return value;
    }

    // The next value if one comes within `limit` (zero: only one already queued).
    template <typename Rep, typename Period>
    base::Result<T, RecvError> recv_for(std::chrono::duration<Rep, Period> limit) {
        std::unique_lock lock(state_->mutex);
        const bool ready =
            state_->ready.wait_for(lock, limit, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (state_->queue.empty()) return base::fail(ready ? RecvError::Closed : RecvError::TimedOut);
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        return value;
    }

  private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make();

    explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

    void close() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
        }
        // The queued values die outside the lock: they may hold senders of
        // other channels whose waiters wake now.
        dropped.clear();
        state_.reset();
    }

    std::shared_ptr<detail::State<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make() {
    auto state = std::make_shared<detail::State<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace base::channel
