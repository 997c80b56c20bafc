#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "discovery/src/found.hpp"
#include "discovery/src/mdns_event.hpp"
#include "samport/src/terminal_announcement.hpp"

namespace discovery {

// The table of what was found, shared by the browse threads, the terminal
// listener and the readers, behind one lock. Keys: the full instance name of a
// plain service, "a4:" + address for an A4 printer, "worldline:" + terminal id.
class ServiceTable {
  public:
    using Entries = std::map<std::string, Found>;
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    // Terminals are heard from any sender: the listing keeps the most recent
    // few and forgets those gone silent.
    static constexpr std::size_t max_terminals = 64;
    static constexpr std::chrono::minutes terminal_lifetime{10};

    explicit ServiceTable(WallClock clock = &std::chrono::system_clock::now) : clock_(std::move(clock)) {}

    std::chrono::system_clock::time_point now() const { return clock_(); }

    // Runs `change` on the entries under the lock, after silent terminals went.
    template <typename F>
    decltype(auto) with_entries(F&& change) {
        std::lock_guard lock(mutex_);
        forget_silent_terminals();
        return change(entries_);
    }

    // Copies of all entries, by kind and then by name, byte by byte.
    std::vector<Found> sorted();

  private:
    void forget_silent_terminals();

    std::mutex mutex_;
    Entries entries_;
    WallClock clock_;
};

// Applies one browse event: a resolved service becomes or joins an entry, a
// removed one leaves the entries it held (and those it alone held go).
void handle_mdns_event(ServiceTable& table, const MdnsEvent& event);

// Writes (or refreshes) the entry of an announced Worldline terminal.
void record_terminal(ServiceTable& table, const samport::Announcement& terminal);

}  // namespace discovery
