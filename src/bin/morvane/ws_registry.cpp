#include "src/bin/morvane/ws_registry.hpp"

#include "base/src/config_file.hpp"

#include <utility>
#include <vector>

namespace morvane::ws {

ClientRegistry::Queue::Queue(base::channel::Sender<Text> channel)
    : send_([channel](Text text) { return channel.send(std::move(text)); }),
      queued_([channel] { return channel.queued(); }) {}

std::uint64_t ClientRegistry::register_(Queue queue, std::function<void()> drop, QueuedBytes queued_bytes) {
    const std::uint64_t id = next_id_.fetch_add(1);
    std::lock_guard lock(mutex_);
    clients_.emplace(id, Client{std::move(queue), std::move(drop), std::move(queued_bytes)});
    return id;
}

void ClientRegistry::unregister(std::uint64_t id) {
    Client dropped;  // closed outside the lock, like every other send-side step
    {
        std::lock_guard lock(mutex_);
        const auto it = clients_.find(id);
        if (it == clients_.end()) return;
        dropped = std::move(it->second);
        clients_.erase(it);
    }
}

void ClientRegistry::broadcast(const Json& message) const {
    broadcast(std::make_shared<const std::string>(base::compact_json(message)));
}

void ClientRegistry::broadcast(const Text& text) const {
    // The lock is held only to copy the queues, never while sending.
    std::vector<Client> clients;
    {
        std::lock_guard lock(mutex_);
        clients.reserve(clients_.size());
        for (const auto& [id, client] : clients_) clients.push_back(client);
    }
    for (const auto& client : clients) offer(client, text);
}

void ClientRegistry::send(std::uint64_t id, const Json& message) const {
    Client client;
    {
        std::lock_guard lock(mutex_);
        const auto it = clients_.find(id);
        if (it == clients_.end()) return;
        client = it->second;
    }
    offer(client, std::make_shared<const std::string>(base::compact_json(message)));
}

void ClientRegistry::offer(const Client& client, const Text& text) {
    const std::size_t bytes = text->size();
    const bool full = client.queue.queued() >= kMaxQueued ||
                      (client.queued_bytes && client.queued_bytes->load() + bytes > kMaxQueuedBytes);
    if (!full) {
        if (client.queued_bytes) *client.queued_bytes += bytes;
        if (!client.queue.send(text) && client.queued_bytes) *client.queued_bytes -= bytes;
    } else if (client.drop) {
        client.drop();
    }
}

}  // namespace morvane::ws
