#include "src/http_accept.hpp"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/socket.h>

namespace tovarn::http_util {
namespace {

// The connections in hand, each by its descriptor and since when it waits
// for its head. A connection leaves before its descriptor is closed, so a
// descriptor found here is still that connection's.
class ConnectionSlots {
  public:
    explicit ConnectionSlots(std::size_t capacity) : capacity_(capacity) {}

    // A slot for the connection on `fd`. When all are taken, the connection
    // that has waited longest without sending its whole head is shut down to
    // make room; when every one has sent its head, this waits for one to
    // end. Nothing when `stop` is requested first.
    std::optional<std::uint64_t> admit(int fd, std::stop_token stop) {
        std::unique_lock lock(mutex_);
        if (live_.size() >= capacity_) {
            evict_longest_waiting();
            if (!freed_.wait(lock, stop, [&] { return live_.size() < capacity_; })) return std::nullopt;
        }
        const std::uint64_t id = next_id_++;
        live_.emplace(id, Entry{fd, std::chrono::steady_clock::now()});
        return id;
    }
    void head_read(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        if (const auto it = live_.find(id); it != live_.end()) it->second.head_read = true;
    }
    void release(std::uint64_t id) {
        {
            std::lock_guard lock(mutex_);
            live_.erase(id);
        }
        freed_.notify_all();
    }
    void wait_idle() {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return live_.empty(); });
    }

  private:
    struct Entry {
        int fd;
        std::chrono::steady_clock::time_point since;
        bool head_read = false;
        bool shut = false;
    };

    void evict_longest_waiting() {
        Entry* oldest = nullptr;
        for (auto& [id, entry] : live_) {
            if (entry.head_read || entry.shut) continue;
            if (oldest == nullptr || entry.since < oldest->since) oldest = &entry;
        }
        if (oldest == nullptr) return;
        // Its thread's read returns at once, and the thread gives the slot back.
        ::shutdown(oldest->fd, SHUT_RDWR);
        oldest->shut = true;
    }

    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable_any freed_;
    std::map<std::uint64_t, Entry> live_;
    std::uint64_t next_id_ = 0;
};

}  // namespace

void accept_loop(const tcp::Socket& listener, std::size_t max_connections, ConnectionHandler handler,
                 AcceptErrorHandler on_accept_error, std::stop_token stop) {
    const auto slots = std::make_shared<ConnectionSlots>(max_connections);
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
        const auto id = slots->admit(connection->fd(), stop);
        if (!id) break;
        try {
            std::thread([serve, slots, id = *id, connection = std::move(connection).value()] {
                (*serve)(connection, [&] { slots->head_read(id); });
                slots->release(id);  // before the connection closes, so its descriptor is not shut again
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
