#include "discovery/src/event_stream.hpp"

namespace discovery {

void EventStream::push(MdnsEvent event) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        events_.push_back(std::move(event));
    }
    ready_.notify_one();
}

void EventStream::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

std::optional<MdnsEvent> EventStream::next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !events_.empty(); });
    if (events_.empty()) return std::nullopt;
    MdnsEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

}  // namespace discovery
