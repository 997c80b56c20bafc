#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "discovery/src/event_stream.hpp"
#include "discovery/src/found.hpp"
#include "discovery/src/service_table.hpp"

namespace discovery {

struct Snapshot {
    std::vector<Found> services;  // by kind, then by name
    std::vector<std::string> errors;

    // {"services": [...], "errors": [...]}.
    nlohmann::ordered_json to_json(std::chrono::system_clock::time_point now) const;
};

// Watches the shop's network: browses the system's service types and the
// network printers over mDNS and listens for Worldline terminals. Releasing it
// stops every browse and the terminal listener and joins their threads.
class Discovery {
  public:
    // The service types browsed, in this order.
    static const std::vector<std::string>& browsed_types();

    // Never fails: what cannot start is kept as an error text.
    static Discovery start();

    Discovery(Discovery&&) noexcept;
    Discovery& operator=(Discovery&&) noexcept;
    ~Discovery();

    Snapshot snapshot() const;
    nlohmann::ordered_json to_json() const;

    // The body of one browse thread: applies the events until the stream ends.
    static void browse_thread(EventStream& events, ServiceTable& table);

  private:
    struct Impl;
    explicit Discovery(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace discovery
