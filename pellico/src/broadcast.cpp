#include "pellico/src/broadcast.hpp"

#include <algorithm>
#include <utility>

#include "pellico/src/wakeup.hpp"

namespace pellico::broadcast {

struct Channel::Waiting {
    Wakeup wakeup;
};

void Channel::send(std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (receivers_ == 0) return;
    slots_[sent_ % capacity] = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    ++sent_;
    for (Waiting* waiting : waiting_) waiting->wakeup.ring();
    waiting_.clear();
}

Receiver Channel::subscribe() {
    std::lock_guard lock(mutex_);
    ++receivers_;
    return Receiver(*this, sent_);
}

Receiver::Receiver(Receiver&& other) noexcept
    : channel_(std::exchange(other.channel_, nullptr)), next_(other.next_) {}

Receiver::~Receiver() {
    if (channel_ == nullptr) return;
    std::lock_guard lock(channel_->mutex_);
    --channel_->receivers_;
}

asio::awaitable<Received> Receiver::receive() {
    const auto executor = co_await asio::this_coro::executor;
    Channel::Waiting waiting{Wakeup(executor)};
    // Leaves the list of waiting receivers however the wait ends.
    struct Leave {
        Channel& channel;
        Channel::Waiting& waiting;
        ~Leave() {
            std::lock_guard lock(channel.mutex_);
            std::erase(channel.waiting_, &waiting);
        }
    } leave{*channel_, waiting};

    for (;;) {
        {
            std::lock_guard lock(channel_->mutex_);
            const std::uint64_t oldest = channel_->sent_ > capacity ? channel_->sent_ - capacity : 0;
            if (next_ < oldest) {
                const Received lag{nullptr, oldest - next_};
                next_ = oldest;
                co_return lag;
            }
            if (next_ < channel_->sent_) {
                const Received chunk{channel_->slots_[next_ % capacity], 0};
                ++next_;
                co_return chunk;
            }
            waiting.wakeup.arm();
            channel_->waiting_.push_back(&waiting);
        }
        co_await waiting.wakeup.wait(channel_->mutex_);
    }
}

}  // namespace pellico::broadcast
