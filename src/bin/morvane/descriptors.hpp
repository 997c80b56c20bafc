#pragma once

#include <cstddef>
#include <cstdint>

// How many connections the till may hold so that the descriptors its own
// work needs are always there: a journal that cannot open its file leaves
// the operator with a question and no sale.
namespace morvane::descriptors {

// What the till keeps back beyond its browsers and HTTP connections: the
// journal and its folder, the SQLite files with their journals, the printer
// service, the control unit and the card terminal, mDNS, the listeners and
// the event loop's own.
inline constexpr std::uint64_t kReserved = 64;

struct ConnectionLimits {
    std::size_t browsers;
    std::size_t http_connections;
};

// The browsers and HTTP connections that fit in `limit` open descriptors with
// kReserved kept back, half of the rest at most for browsers; never more
// than the servers' own caps, never less than one each.
ConnectionLimits connection_limits(std::uint64_t limit, std::size_t max_browsers, std::size_t max_http);

}  // namespace morvane::descriptors
