#include "base/src/background_sink.hpp"

#include <utility>

namespace base {
namespace {

constexpr std::size_t kMaxQueued = 2;

}  // namespace

BackgroundSink::BackgroundSink(ByteSink sink) : sink_(std::move(sink)), thread_([this] { run(); }) {}

BackgroundSink::~BackgroundSink() {
    (void)finish();
}

std::string BackgroundSink::hand_over(std::string filled) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queued_.size() < kMaxQueued; });
    if (status_) queued_.push_back(std::move(filled));
    std::string empty;
    if (!spares_.empty()) {
        empty = std::move(spares_.back());
        spares_.pop_back();
        empty.clear();
    }
    changed_.notify_all();
    return empty;
}

bool BackgroundSink::failed() {
    std::lock_guard lock(mutex_);
    return !status_;
}

Status BackgroundSink::finish() {
    {
        std::unique_lock lock(mutex_);
        closing_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    return status_;
}

void BackgroundSink::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !queued_.empty() || closing_; });
        if (queued_.empty()) return;
        std::string piece = std::move(queued_.front());
        queued_.pop_front();
        changed_.notify_all();
        // The lock is let go while writing, so the producer can queue the next piece.
        lock.unlock();
        const bool ok = static_cast<bool>(status_);
        Status written = ok ? sink_(piece) : Status{};
        lock.lock();
        if (!written) status_ = std::move(written);
        spares_.push_back(std::move(piece));
        changed_.notify_all();
    }
}

}  // namespace base
