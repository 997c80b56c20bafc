#include "src/bin/morvane/ws_registry.hpp"

#include <utility>
#include <vector>

namespace morvane::ws {

std::uint64_t ClientRegistry::register_(Queue queue) {
    const std::uint64_t id = next_id_.fetch_add(1);
    std::lock_guard lock(mutex_);
    clients_.emplace(id, std::move(queue));
    return id;
}

void ClientRegistry::unregister(std::uint64_t id) {
    Queue dropped;  // closed outside the lock, like every other send-side step
    {
        std::lock_guard lock(mutex_);
        const auto it = clients_.find(id);
        if (it == clients_.end()) return;
        dropped = std::move(it->second);
        clients_.erase(it);
    }
}

void ClientRegistry::broadcast(const Json& message) const {
    // The lock is held only to copy the queues, never while sending.
    std::vector<Queue> queues;
    {
        std::lock_guard lock(mutex_);
        queues.reserve(clients_.size());
        for (const auto& [id, queue] : clients_) queues.push_back(queue);
    }
    for (const auto& queue : queues) (void)queue.send(message);
}

}  // namespace morvane::ws
