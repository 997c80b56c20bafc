#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/src/result.hpp"

// The places of a server's connections, shared out among the addresses they
// come from, so that no peer (another machine opening connections it never
// uses, or asking answers it never reads) can take them all. A full server
// makes room by ending a connection that waits on its peer, never one that
// is being answered, except for the device the server exists for.
namespace base {

class PeerSlots {
  public:
    struct Limits {
        std::size_t total = 1024;    // connections at once
        std::size_t per_peer = 32;   // of them from one address
        // Of the total, the places only this machine's own callers may take.
        std::size_t reserve = 0;
        // How long a new connection has to send its request head before it
        // may be ended for room: a burst of connections is not a stall.
        std::chrono::milliseconds grace = std::chrono::seconds(2);
    };

    // Why a connection got no place.
    enum class Refusal {
        // Its address holds its share and none of it can be ended: turn it away.
        Share,
        // Every place it may take is in use and none can be ended: a caller
        // held to no share may wait for one, as the system's queue would.
        Full,
    };

    // A connection as the slots see it.
    struct Connection {
        // The address it comes from, as inet_ntop writes it, counted as
        // peer_address::counted_as says (an IPv6 one with its /64); every
        // unknown one counts as one address. This machine's own programs, on
        // loopback (is_own), are held to no share, only to the total.
        std::string peer;
        // Whether it now waits on its peer: for the rest of a request, or for
        // the peer to take the answer. Such a connection may be ended to make room.
        std::function<bool()> waiting;
        // Ends it; called under the slots' lock, so it must only start the end
        // (shut the socket down, post a close), and its owner must release
        // the slot before the socket is closed.
        std::function<void()> end;
        // Held to no share, like this machine's own callers: the one device
        // the server exists for (the card terminal), whose every message must
        // get through. It still never takes this machine's reserve, but where
        // every place it may take is held it ends one that another machine
        // holds, whatever that one is doing: no other machine holds it up.
        bool unshared = false;
    };

    explicit PeerSlots(Limits limits) : limits_(limits) {}

    // Whether an address (as inet_ntop writes it) is on this machine
    // (peer_address::is_this_machine: loopback only).
    static bool is_own(std::string_view peer);

    // Whether the connection is held to its address's share of the places.
    static bool held_to_share(const Connection& connection);

    // A place for `connection`, arriving at `now`. When its address holds
    // its share, the one of that address that has waited on its peer longest
    // is ended for it; when every place it may take is in use, the longest
    // waiting one of the address that holds the most (of the other machines'
    // when it is one). Only a connection older than the grace is ended,
    // except that an unshared one that finds none ends the one of another
    // machine held to a share, of the address that holds the most,
    // however new or busy. The refusal when none can be.
    Result<std::uint64_t, Refusal> admit(Connection connection,
                                         std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

    // Gives the place back (again, or after an eviction: nothing happens).
    void release(std::uint64_t id);

    std::size_t size() const;
    const Limits& limits() const { return limits_; }

  private:
    struct Place {
        Connection connection;
        bool own;  // is_own(connection.peer)
        std::chrono::steady_clock::time_point admitted;
    };
    // Which connections may be ended for a newcomer: those of its address,
    // of other machines, or all, once they wait on their peer; or, for an
    // unshared newcomer, any held to a share.
    enum class Among { Peer, OtherMachines, All, HeldToShare };

    // The connection to end among those `among` names (of `peer`, when
    // Peer); live_.end() when none of them may be ended.
    std::map<std::uint64_t, Place>::iterator victim(Among among, const std::string& peer,
                                                    std::chrono::steady_clock::time_point now);
    void erase(std::map<std::uint64_t, Place>::iterator it);

    const Limits limits_;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Place> live_;  // by id, so in the order admitted
    std::size_t other_machines_ = 0;       // places in live_ not this machine's own
    std::map<std::string, std::size_t> per_peer_;
    std::uint64_t next_id_ = 0;
};

}  // namespace base
