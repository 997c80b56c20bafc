#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "discovery/src/ipv4.hpp"

namespace discovery {

using TxtProperties = std::vector<std::pair<std::string, std::string>>;

// A browsed service whose port, host addresses and TXT properties are known.
struct ServiceResolved {
    std::string service_type;  // "_ipp._tcp.local."
    std::string full_name;     // "Skrivare._ipp._tcp.local."
    std::vector<Ipv4> ipv4;    // empty when the host gave only IPv6 addresses
    std::uint16_t port = 0;
    TxtProperties txt;
};

// A browsed service that said goodbye or whose record ran out.
struct ServiceRemoved {
    std::string service_type;
    std::string full_name;
};

using MdnsEvent = std::variant<ServiceResolved, ServiceRemoved>;

}  // namespace discovery
