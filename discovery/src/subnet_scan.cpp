#include "discovery/src/subnet_scan.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "base/src/connect_within.hpp"
#include "base/src/unique_fd.hpp"
#include "discovery/src/local_ipv4.hpp"

namespace discovery {

std::vector<Ipv4> subnet_candidates(Ipv4 own) {
    std::vector<Ipv4> candidates;
    for (int last = 1; last <= 254; ++last) {
        Ipv4 a = own;
        a.octets[3] = static_cast<std::uint8_t>(last);
        if (a != own) candidates.push_back(a);
    }
    return candidates;
}

std::optional<Ipv4> probe_host(Ipv4 address, std::uint16_t port, std::chrono::milliseconds timeout) {
    const base::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return std::nullopt;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address.to_uint());
    to.sin_port = htons(port);
    if (base::connect_within(socket.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to, timeout) != 0)
        return std::nullopt;
    return address;
}

std::vector<Ipv4> scan_local_subnet(std::uint16_t port, std::chrono::milliseconds timeout) {
    const auto own = local_ipv4();
    if (!own) return {};
    const std::vector<Ipv4> candidates = subnet_candidates(*own);
    std::vector<std::optional<Ipv4>> answered(candidates.size());
    std::vector<std::thread> probes;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        try {
            probes.emplace_back([&answered, &candidates, i, port, timeout] {
                answered[i] = probe_host(candidates[i], port, timeout);
            });
        } catch (const std::system_error&) {
            // The system has no thread to spare: this address goes unprobed.
        }
    }
    for (auto& p : probes) p.join();
    std::vector<Ipv4> found;
    for (const auto& a : answered) {
        if (a) found.push_back(*a);
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace discovery
