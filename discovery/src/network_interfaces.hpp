#pragma once

#include <vector>

#include "discovery/src/ipv4.hpp"

namespace discovery {

struct InterfaceAddress {
    Ipv4 address;
    bool multicast = false;  // the interface can send and join multicast groups
};

// The IPv4 addresses of the interfaces that are up, loopback left out.
std::vector<InterfaceAddress> interface_addresses();

// Just the addresses: those the machine answers for by itself.
std::vector<Ipv4> own_ipv4_addresses();

}  // namespace discovery
