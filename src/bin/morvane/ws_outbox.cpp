#include "src/bin/morvane/ws_outbox.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include <sys/socket.h>
#include <sys/uio.h>

namespace morvane::ws {
namespace {

// Iovecs handed to one sendmsg: enough for a run of queued state messages.
constexpr std::size_t kMaxIovecs = 64;

}  // namespace

std::string text_frame_head(std::size_t payload_bytes) {
    std::string head(1, static_cast<char>(0x81));  // FIN, text
    if (payload_bytes < 126) {
        head += static_cast<char>(payload_bytes);
    } else if (payload_bytes <= 0xFFFF) {
        head += static_cast<char>(126);
        for (int shift = 8; shift >= 0; shift -= 8)
            head += static_cast<char>((payload_bytes >> shift) & 0xFF);
    } else {
        head += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            head += static_cast<char>((static_cast<std::uint64_t>(payload_bytes) >> shift) & 0xFF);
    }
    return head;
}

Outbox::Outbox(int fd, std::function<void()> await_room, ClientRegistry::QueuedBytes queued_bytes)
    : fd_(fd), await_room_(std::move(await_room)), queued_bytes_(std::move(queued_bytes)) {}

bool Outbox::send_text(ClientRegistry::Text text) {
    std::string head = text_frame_head(text->size());
    return enqueue(Chunk{std::move(head), std::move(text)});
}

bool Outbox::send_bytes(std::string bytes) {
    return enqueue(Chunk{std::move(bytes), nullptr});
}

bool Outbox::enqueue(Chunk chunk) {
    std::unique_lock lock(mutex_);
    if (failed_) return false;
    if (chunk.size() == 0) return true;  // nothing to write, nothing to wait for
    chunks_.push_back(std::move(chunk));
    // Bytes that wait for room go out from the io thread, after those before them.
    if (awaiting_room_) return true;
    settle(lock, write_locked());
    return true;
}

void Outbox::drain() {
    std::unique_lock lock(mutex_);
    awaiting_room_ = false;
    if (failed_) return;
    settle(lock, write_locked());
}

void Outbox::fail() {
    std::unique_lock lock(mutex_);
    failed_ = true;
    awaiting_room_ = false;
    drop_locked();
    settle(lock, false);
}

std::size_t Outbox::waiting() const {
    std::lock_guard lock(mutex_);
    std::size_t messages = 0;
    for (const auto& chunk : chunks_) messages += chunk.text ? 1 : 0;
    return messages;
}

void Outbox::after_written(std::function<void()> then) {
    std::unique_lock lock(mutex_);
    if (!chunks_.empty()) {
        after_written_.push_back(std::move(then));
        return;
    }
    lock.unlock();
    then();
}

bool Outbox::write_locked() {
    while (!chunks_.empty()) {
        std::array<iovec, kMaxIovecs> iov{};
        std::size_t count = 0;
        std::size_t offered = 0;
        for (const auto& chunk : chunks_) {
            if (count + 2 > kMaxIovecs) break;
            std::size_t skip = chunk.written;
            const auto add = [&](const std::string& bytes) {
                if (skip >= bytes.size()) {
                    skip -= bytes.size();
                    return;
                }
                iov[count++] = iovec{const_cast<char*>(bytes.data()) + skip, bytes.size() - skip};
                offered += bytes.size() - skip;
                skip = 0;
            };
            add(chunk.head);
            if (chunk.text) add(*chunk.text);
        }
        msghdr message{};
        message.msg_iov = iov.data();
        message.msg_iovlen = count;
        const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            failed_ = true;
            drop_locked();
            return false;
        }
        auto left = static_cast<std::size_t>(sent);
        while (left > 0) {
            Chunk& front = chunks_.front();
            const std::size_t rest = front.size() - front.written;
            if (left < rest) {
                front.written += left;
                break;
            }
            left -= rest;
            if (front.text && queued_bytes_) *queued_bytes_ -= front.text->size();
            chunks_.pop_front();
        }
        // A socket that took less than it was offered is full.
        if (static_cast<std::size_t>(sent) < offered) return true;
    }
    return false;
}

void Outbox::drop_locked() {
    for (const auto& chunk : chunks_) {
        if (chunk.text && queued_bytes_) *queued_bytes_ -= chunk.text->size();
    }
    chunks_.clear();
}

void Outbox::settle(std::unique_lock<std::mutex>& lock, bool left) {
    if (left && !failed_) {
        awaiting_room_ = true;
        lock.unlock();
        await_room_();
        return;
    }
    auto waiting = std::move(after_written_);
    after_written_.clear();
    lock.unlock();
    for (auto& then : waiting) then();
}

}  // namespace morvane::ws
