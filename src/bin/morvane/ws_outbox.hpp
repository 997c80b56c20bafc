#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "src/bin/morvane/ws_registry.hpp"

// What the till sends one browser, in order, on its socket. The thread that
// sends writes the bytes itself while nothing waits before them, so a state
// message reaches a browser without waking another thread; only what the
// socket cannot take at once waits for the connection's io thread.
namespace morvane::ws {

// The head of a final, unmasked WebSocket text frame of `payload_bytes`, as a
// server sends it: the payload follows it unchanged.
std::string text_frame_head(std::size_t payload_bytes);

class Outbox {
  public:
    // `fd` is the connection's socket, which outlives the outbox.
    // `await_room` asks the connection's io thread to call drain() (or
    // fail()) once the socket can take more; the outbox asks again only
    // after that call. `queued_bytes` counts the text of the messages not yet
    // written, as the registry bounds it.
    Outbox(int fd, std::function<void()> await_room, ClientRegistry::QueuedBytes queued_bytes);

    // A text message, as one frame after everything sent before. False once
    // a write failed: the browser gets nothing more.
    bool send_text(ClientRegistry::Text text);
    // Bytes that are already on the wire's form (the upgrade's answer, a
    // control frame), after everything sent before.
    bool send_bytes(std::string bytes);

    // Writes what the socket takes now: the io thread's part once there is room.
    void drain();
    // Gives up the bytes still waiting: the socket is unusable.
    void fail();

    // The messages not yet written whole.
    std::size_t waiting() const;

    // Calls `then` once everything sent so far is written or given up; at
    // once when nothing waits.
    void after_written(std::function<void()> then);

  private:
    struct Chunk {
        std::string head;           // bytes of our own (a frame head, or a whole frame)
        ClientRegistry::Text text;  // the message after the head; none for bare bytes
        std::size_t written = 0;    // of head and text together
        std::size_t size() const { return head.size() + (text ? text->size() : 0); }
    };

    bool enqueue(Chunk chunk);
    // With the lock held: writes until the socket is full or nothing waits;
    // true when bytes are left for later.
    bool write_locked();
    void drop_locked();
    // Runs what waits for an empty outbox once it is; outside the lock.
    void settle(std::unique_lock<std::mutex>& lock, bool left);

    const int fd_;
    const std::function<void()> await_room_;
    const ClientRegistry::QueuedBytes queued_bytes_;
    mutable std::mutex mutex_;
    std::deque<Chunk> chunks_;
    bool awaiting_room_ = false;
    bool failed_ = false;
    std::vector<std::function<void()>> after_written_;
};

}  // namespace morvane::ws
