#pragma once

#include <optional>

#include "discovery/src/ipv4.hpp"

namespace discovery {

// The machine's own IPv4 address on the network that leads out of it: the one
// the system would send from towards a public address. Nothing when there is
// no such route or the address is a loopback one. No packet is sent.
std::optional<Ipv4> local_ipv4();

}  // namespace discovery
