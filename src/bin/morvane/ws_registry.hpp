#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/src/channel.hpp"
#include "src/bin/morvane/json.hpp"
#include "src/bin/morvane/till_command.hpp"

namespace morvane::ws {

// The connected browsers, each by the sending end of its outgoing queue,
// through which the till thread and the card terminal links reach them all.
// Shared (by shared_ptr) for the life of the process.
class ClientRegistry {
  public:
    // A message's compact text, made once and shared by every browser it goes
    // to: a state message is large, and each copy of it cost a browser time.
    using Text = StateText;

    // The sending end of one browser's outgoing queue, which keeps the
    // messages in the order given: a writer thread's channel, or a
    // connection's outbox, which spares a thread's wake-up per message.
    class Queue {
      public:
        using Send = std::function<bool(Text)>;
        using Queued = std::function<std::size_t()>;

        Queue() = default;
        // NOLINTNEXTLINE(google-explicit-constructor): a channel is a queue as it stands
        Queue(base::channel::Sender<Text> channel);
        // `send` is false once the queue's writer has ended; `queued` counts
        // the messages it has not yet written whole.
        Queue(Send send, Queued queued) : send_(std::move(send)), queued_(std::move(queued)) {}

        bool send(Text text) const { return send_ && send_(std::move(text)); }
        std::size_t queued() const { return queued_ ? queued_() : 0; }

      private:
        Send send_;
        Queued queued_;
    };

    // A browser that lets this many messages, or this many bytes of their
    // compact text, pile up has stopped reading: it gets no more, and its
    // connection is dropped.
    static constexpr std::size_t kMaxQueued = 256;
    static constexpr std::size_t kMaxQueuedBytes = 8 * 1024 * 1024;

    // The bytes of compact text in a browser's queue: the registry adds what
    // it queues, the browser's writer takes off what it has sent.
    using QueuedBytes = std::shared_ptr<std::atomic<std::size_t>>;

    // Enters a browser's queue; its id is new for the life of the process
    // (0, 1, ...; never reused). `drop` ends the browser's connection when
    // its queue is full; it is called outside the registry's lock. Without
    // `queued_bytes` only the messages are counted.
    std::uint64_t register_(Queue queue, std::function<void()> drop = {}, QueuedBytes queued_bytes = {});

    void unregister(std::uint64_t id);

    // The message's text to every registered browser. A queue whose writer
    // has ended loses it; removing it is its reader's task.
    void broadcast(const Json& message) const;
    void broadcast(const Text& text) const;

    // The message's text to one browser, counted like a broadcast.
    void send(std::uint64_t id, const Json& message) const;

  private:
    struct Client {
        Queue queue;
        std::function<void()> drop;
        QueuedBytes queued_bytes;
    };

    // Queues the text, or drops a browser whose queue is full.
    static void offer(const Client& client, const Text& text);

    mutable std::mutex mutex_;
    std::map<std::uint64_t, Client> clients_;
    std::atomic<std::uint64_t> next_id_{0};
};

}  // namespace morvane::ws
