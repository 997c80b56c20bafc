#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "src/tcp.hpp"

// The accept loop of the till's and the setup program's HTTP servers: one
// thread per connection, their number bounded.
namespace tovarn::http_util {

// How long the loop rests after a failed accept (descriptors run out, say),
// so that a failure that repeats does not spin.
inline constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

// Serves one connection on its own thread; calls `head_read` once the whole
// request head has arrived. The loop closes the connection afterwards.
using ConnectionHandler =
    std::function<void(const tcp::Socket& connection, const std::function<void()>& head_read)>;

// Told the system's text of each failed accept.
using AcceptErrorHandler = std::function<void(const std::string& error)>;

// The places of a server's connections.
struct Places {
    std::size_t total = 0;
    // Addresses held to no share besides this machine's own: the one device
    // the server exists for, whose every request must get through. Where
    // every place it may take is held, it closes another machine's
    // connection, whatever that one is doing.
    std::vector<std::string> unshared_peers = {};
};

// Accepts connections and serves each with `handler` on a thread of its own,
// until `stop` is requested; then it waits for the connections in hand to
// finish. At most `places.total` are served at once, a quarter of them from
// one address, and a quarter kept for this machine's own callers, so that
// another machine's flood leaves room for them. A connection that waits on
// its peer (it has not sent its whole head within its first moments, or
// does not take its answer) makes room: when an address holds its share,
// its longest waiting one is closed for its next; when all places are
// taken, the longest waiting one of the address that holds the most. A
// connection that finds no room is answered 503 at once and the loop goes
// on, except one of this machine or of an unshared address: it waits for a
// place, as it would in the system's queue.
void accept_loop(const tcp::Socket& listener, Places places, ConnectionHandler handler,
                 AcceptErrorHandler on_accept_error = {}, std::stop_token stop = {});

}  // namespace tovarn::http_util
