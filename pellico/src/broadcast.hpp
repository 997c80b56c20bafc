#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>

// A broadcast channel of byte chunks that never makes the sender wait: it
// keeps the last 256 chunks, each receiver reads at its own pace, and one that
// falls further behind loses the oldest and is told how many it missed.
namespace pellico::broadcast {

namespace asio = boost::asio;

using Chunk = std::shared_ptr<const std::vector<std::uint8_t>>;

constexpr std::size_t capacity = 256;

// What one receive gives: a chunk, or the number of chunks missed (then the
// next receive gives the oldest chunk still held).
struct Received {
    Chunk chunk;
    std::uint64_t missed = 0;
};

class Receiver;

class Channel {
  public:
    Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Overwrites the oldest chunk when all slots are full; dropped when
    // nobody receives. Wakes the receivers that wait.
    void send(std::vector<std::uint8_t> bytes);

    // A receiver of the chunks sent from now on. It must not outlive the channel.
    Receiver subscribe();

  private:
    friend class Receiver;
    struct Waiting;

    std::mutex mutex_;                   // guards everything below
    std::array<Chunk, capacity> slots_;  // chunk number n sits in slot n % capacity
    std::uint64_t sent_ = 0;             // chunks sent so far (the next chunk's number)
    std::size_t receivers_ = 0;
    std::vector<Waiting*> waiting_;
};

// One reader's place in the channel; used by one task at a time.
class Receiver {
  public:
    Receiver(Receiver&& other) noexcept;
    Receiver& operator=(Receiver&&) = delete;
    Receiver(const Receiver&) = delete;
    ~Receiver();

    // Waits for the next chunk. Throws operation_aborted when the waiting task is cancelled.
    asio::awaitable<Received> receive();

  private:
    friend class Channel;
    Receiver(Channel& channel, std::uint64_t next) : channel_(&channel), next_(next) {}

    Channel* channel_;
    std::uint64_t next_;  // the number of the next chunk to give
};

}  // namespace pellico::broadcast
