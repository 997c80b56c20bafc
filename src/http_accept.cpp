#include "src/http_accept.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "base/src/peer_address.hpp"
#include "base/src/peer_slots.hpp"
#include "src/http_util.hpp"

namespace tovarn::http_util {
namespace {

// Bytes the connection has written that its peer has not taken yet.
int unsent_bytes(int fd) {
    int unsent = 0;
    if (::ioctl(fd, SIOCOUTQ, &unsent) != 0) return 0;
    return unsent;
}

// The connections in hand, shared out among the addresses they come from.
// One that has not sent its whole head, or whose answer its peer is not
// taking, waits on its peer: a full server ends such a one for the next.
class ConnectionSlots {
  public:
    explicit ConnectionSlots(Places places)
        : slots_({.total = places.total,
                  .per_peer = std::max<std::size_t>(1, places.total / 4),
                  .reserve = places.total / 4}),
          unshared_(std::move(places.unshared_peers)) {}

    // A connection as the slots see it.
    base::PeerSlots::Connection slotted(const tcp::Socket& connection,
                                        std::shared_ptr<std::atomic<bool>> head_read) const {
        const int fd = connection.fd();
        const auto peer = tcp::peer(connection);
        std::string host = peer ? peer->host() : std::string();
        const bool unshared = base::peer_address::is_among(host, unshared_);
        return {
            std::move(host),
            [fd, head_read] { return !*head_read || unsent_bytes(fd) > 0; },
            // Its thread's read or write returns at once, and the thread gives the place back.
            [fd] { ::shutdown(fd, SHUT_RDWR); },
            unshared,
        };
    }

    // A place for the connection, or why there is none.
    base::Result<std::uint64_t, base::PeerSlots::Refusal> admit(const base::PeerSlots::Connection& connection) {
        auto id = slots_.admit(connection);
        if (id) {
            const std::lock_guard lock(mutex_);
            ++in_hand_;
        }
        return id;
    }
    // Before the connection closes, so that its descriptor is not shut again.
    void release(std::uint64_t id) {
        slots_.release(id);
        {
            const std::lock_guard lock(mutex_);
            --in_hand_;
            ++released_;
        }
        ended_.notify_all();
    }
    // Until a connection in hand ends, or a moment has passed.
    void wait_for_release() {
        std::unique_lock lock(mutex_);
        const auto before = released_;
        ended_.wait_for(lock, kAcceptRetryDelay, [&] { return released_ != before; });
    }
    void wait_idle() {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [&] { return in_hand_ == 0; });
    }

  private:
    base::PeerSlots slots_;
    const std::vector<std::string> unshared_;
    std::mutex mutex_;
    std::condition_variable ended_;
    std::size_t in_hand_ = 0;  // threads not yet ended, evicted ones included
    std::uint64_t released_ = 0;
};

// The answer to a connection that finds no room: given at once, so that the
// loop goes on to the next.
void turn_away(const tcp::Socket& connection) {
    write_error(connection.fd(), 503, "too many connections");
    ::shutdown(connection.fd(), SHUT_WR);
}

}  // namespace

void accept_loop(const tcp::Socket& listener, Places places, ConnectionHandler handler,
                 AcceptErrorHandler on_accept_error, std::stop_token stop) {
    const auto slots = std::make_shared<ConnectionSlots>(std::move(places));
    const auto serve = std::make_shared<const ConnectionHandler>(std::move(handler));
    // Stopping wakes an accept that is waiting.
    const std::stop_callback wake(stop, [&listener] { tcp::shutdown(listener); });
    while (!stop.stop_requested()) {
        auto connection = tcp::accept(listener);
        if (stop.stop_requested()) break;
        if (!connection) {
            if (on_accept_error) on_accept_error(connection.error());
            std::this_thread::sleep_for(kAcceptRetryDelay);
            continue;
        }
        auto head_read = std::make_shared<std::atomic<bool>>(false);
        const auto slotted = slots->slotted(*connection, head_read);
        auto id = slots->admit(slotted);
        // Every place it may take is being answered: this machine's caller,
        // or the device the server exists for, waits as the ones behind it
        // wait in the system's queue. Nobody else ever holds up the loop.
        while (!id && id.error() == base::PeerSlots::Refusal::Full && !base::PeerSlots::held_to_share(slotted) &&
               !stop.stop_requested()) {
            slots->wait_for_release();
            id = slots->admit(slotted);
        }
        if (!id) {
            turn_away(*connection);
            continue;
        }
        try {
            std::thread([serve, slots, id = *id, head_read, connection = std::move(connection).value()] {
                (*serve)(connection, [&] { *head_read = true; });
                slots->release(id);
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the connection closes unanswered and the
            // system gets a moment to recover.
            slots->release(*id);
            std::this_thread::sleep_for(kAcceptRetryDelay);
        }
    }
    slots->wait_idle();
}

}  // namespace tovarn::http_util
