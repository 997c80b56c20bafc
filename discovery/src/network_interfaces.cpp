#include "discovery/src/network_interfaces.hpp"

#include <algorithm>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace discovery {

std::vector<InterfaceAddress> interface_addresses() {
    std::vector<InterfaceAddress> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return found;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        const Ipv4 address = Ipv4::from_uint(ntohl(in->sin_addr.s_addr));
        if (address.is_loopback()) continue;
        const bool multicast = (i->ifa_flags & IFF_MULTICAST) != 0;
        const auto same = [&](const InterfaceAddress& a) { return a.address == address; };
        if (std::none_of(found.begin(), found.end(), same))
            found.push_back(InterfaceAddress{address, multicast});
    }
    ::freeifaddrs(list);
    return found;
}

std::vector<Ipv4> own_ipv4_addresses() {
    std::vector<Ipv4> addresses;
    for (const auto& i : interface_addresses()) addresses.push_back(i.address);
    return addresses;
}

}  // namespace discovery
