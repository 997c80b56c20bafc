#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The places of a server's connections, shared out among the addresses they
// come from, so that no peer (another machine opening connections it never
// uses, or asking answers it never reads) can take them all. A full server
// makes room by ending a connection that waits on its peer, never one that
// is being answered.
namespace base {

class PeerSlots {
  public:
    struct Limits {
        std::size_t total = 1024;    // connections at once
        std::size_t per_peer = 32;   // of them from one address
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
    };

    explicit PeerSlots(Limits limits) : limits_(limits) {}

    // Whether an address (as inet_ntop writes it) is on this machine
    // (peer_address::is_this_machine: loopback only).
    static bool is_own(std::string_view peer);

    // A place for `connection`. When its address holds its share, the one
    // of that address that has waited on its peer longest is ended for it;
    // when the server is full, the longest waiting one of the address that
    // holds the most. Nothing when no connection that waits can be ended:
    // the caller closes the new one.
    std::optional<std::uint64_t> admit(Connection connection);

    // Gives the place back (again, or after an eviction: nothing happens).
    void release(std::uint64_t id);

    std::size_t size() const;
    const Limits& limits() const { return limits_; }

  private:
    // The connection to end, of `peer` only when given; nothing when none waits.
    std::map<std::uint64_t, Connection>::iterator victim(const std::string* peer);

    const Limits limits_;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Connection> live_;  // by id, so in the order admitted
    std::map<std::string, std::size_t> per_peer_;
    std::uint64_t next_id_ = 0;
};

}  // namespace base
