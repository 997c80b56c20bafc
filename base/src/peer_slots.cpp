#include "base/src/peer_slots.hpp"

#include <algorithm>
#include <utility>

#include "base/src/peer_address.hpp"

namespace base {

std::map<std::uint64_t, PeerSlots::Place>::iterator PeerSlots::victim(Among among, const std::string& peer,
                                                                      std::chrono::steady_clock::time_point now) {
    auto chosen = live_.end();
    std::size_t chosen_share = 0;
    // Ids grow with admission: the first of equal shares found waited longest.
    for (auto it = live_.begin(); it != live_.end(); ++it) {
        const Connection& connection = it->second.connection;
        if (among == Among::Peer && connection.peer != peer) continue;
        if (among == Among::OtherMachines && it->second.own) continue;
        if (among == Among::HeldToShare && (it->second.own || connection.unshared)) continue;
        const std::size_t share = per_peer_[connection.peer];
        if (chosen != live_.end() && share <= chosen_share) continue;
        // One held to a share yields to the device the server exists for
        // whatever it is doing; otherwise only a connection that has had the
        // time to send its head and now waits on its peer is ended.
        if (among != Among::HeldToShare) {
            if (now - it->second.admitted < limits_.grace) continue;
            if (!connection.waiting || !connection.waiting()) continue;
        }
        chosen = it;
        chosen_share = share;
    }
    return chosen;
}

void PeerSlots::erase(std::map<std::uint64_t, Place>::iterator it) {
    if (--per_peer_[it->second.connection.peer] == 0) per_peer_.erase(it->second.connection.peer);
    if (!it->second.own) --other_machines_;
    live_.erase(it);
}

bool PeerSlots::is_own(std::string_view peer) { return peer_address::is_this_machine(peer); }

bool PeerSlots::held_to_share(const Connection& connection) {
    return !connection.unshared && !is_own(connection.peer);
}

Result<std::uint64_t, PeerSlots::Refusal> PeerSlots::admit(Connection connection,
                                                           std::chrono::steady_clock::time_point now) {
    connection.peer = peer_address::counted_as(connection.peer);
    const std::lock_guard lock(mutex_);
    const bool own = is_own(connection.peer);
    const bool peer_full = held_to_share(connection) && per_peer_[connection.peer] >= limits_.per_peer;
    const std::size_t others_room = limits_.total - std::min(limits_.reserve, limits_.total);
    const bool others_full = !own && other_machines_ >= others_room;
    if (peer_full || others_full || live_.size() >= limits_.total) {
        const Among among = peer_full ? Among::Peer : others_full ? Among::OtherMachines : Among::All;
        auto it = victim(among, connection.peer, now);
        if (it == live_.end() && connection.unshared && !own) it = victim(Among::HeldToShare, connection.peer, now);
        if (it == live_.end()) {
            if (per_peer_[connection.peer] == 0) per_peer_.erase(connection.peer);
            return fail(peer_full ? Refusal::Share : Refusal::Full);
        }
        if (it->second.connection.end) it->second.connection.end();
        erase(it);
    }
    const std::uint64_t id = next_id_++;
    ++per_peer_[connection.peer];
    if (!own) ++other_machines_;
    live_.emplace(id, Place{std::move(connection), own, now});
    return id;
}

void PeerSlots::release(std::uint64_t id) {
    const std::lock_guard lock(mutex_);
    const auto it = live_.find(id);
    if (it == live_.end()) return;
    erase(it);
}

std::size_t PeerSlots::size() const {
    const std::lock_guard lock(mutex_);
    return live_.size();
}

}  // namespace base
