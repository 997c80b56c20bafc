#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "discovery/src/ipv4.hpp"

namespace discovery {

// The addresses of the machine's own /24 network (a.b.c.1 to a.b.c.254, the
// own address left out) that accept a TCP connection on `port` within the
// time-out, in ascending order. One probe thread per address, all at once.
// Every failure, no own address included, gives an empty list.
std::vector<Ipv4> scan_local_subnet(std::uint16_t port, std::chrono::milliseconds timeout);

// The addresses a scan from `own` probes, in ascending order.
std::vector<Ipv4> subnet_candidates(Ipv4 own);

// The address when a TCP connection to it succeeds within the time-out; the
// connection is closed at once, nothing is sent or read.
std::optional<Ipv4> probe_host(Ipv4 address, std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace discovery
