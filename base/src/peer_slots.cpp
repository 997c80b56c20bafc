#include "base/src/peer_slots.hpp"

#include <utility>

#include "base/src/peer_address.hpp"

namespace base {

std::map<std::uint64_t, PeerSlots::Connection>::iterator PeerSlots::victim(const std::string* peer) {
    auto chosen = live_.end();
    std::size_t chosen_share = 0;
    // Ids grow with admission: the first of equal shares found waited longest.
    for (auto it = live_.begin(); it != live_.end(); ++it) {
        if (peer != nullptr && it->second.peer != *peer) continue;
        const std::size_t share = per_peer_[it->second.peer];
        if (chosen != live_.end() && share <= chosen_share) continue;
        if (!it->second.waiting || !it->second.waiting()) continue;
        chosen = it;
        chosen_share = share;
    }
    return chosen;
}

bool PeerSlots::is_own(std::string_view peer) { return peer_address::is_this_machine(peer); }

std::optional<std::uint64_t> PeerSlots::admit(Connection connection) {
    connection.peer = peer_address::counted_as(connection.peer);
    const std::lock_guard lock(mutex_);
    const bool peer_full = !is_own(connection.peer) && per_peer_[connection.peer] >= limits_.per_peer;
    if (peer_full || live_.size() >= limits_.total) {
        const auto it = victim(peer_full ? &connection.peer : nullptr);
        if (it == live_.end()) {
            if (per_peer_[connection.peer] == 0) per_peer_.erase(connection.peer);
            return std::nullopt;
        }
        if (it->second.end) it->second.end();
        if (--per_peer_[it->second.peer] == 0) per_peer_.erase(it->second.peer);
        live_.erase(it);
    }
    const std::uint64_t id = next_id_++;
    ++per_peer_[connection.peer];
    live_.emplace(id, std::move(connection));
    return id;
}

void PeerSlots::release(std::uint64_t id) {
    const std::lock_guard lock(mutex_);
    const auto it = live_.find(id);
    if (it == live_.end()) return;
    if (--per_peer_[it->second.peer] == 0) per_peer_.erase(it->second.peer);
    live_.erase(it);
}

std::size_t PeerSlots::size() const {
    const std::lock_guard lock(mutex_);
    return live_.size();
}

}  // namespace base
