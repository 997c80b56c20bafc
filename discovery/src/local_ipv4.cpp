#include "discovery/src/local_ipv4.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "base/src/unique_fd.hpp"

namespace discovery {
namespace {

// Connecting a UDP socket only makes the system choose the route and our
// address for it. A documentation address (TEST-NET-1) serves: it is routed
// like any public one and belongs to nobody.
constexpr std::uint32_t far_address = 0xC0000201;  // 192.0.2.1
constexpr std::uint16_t far_port = 80;

}  // namespace

std::optional<Ipv4> local_ipv4() {
    const base::UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int fd = socket.get();
    if (fd < 0) return std::nullopt;
    std::optional<Ipv4> result;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    sockaddr_in far{};
    far.sin_family = AF_INET;
    far.sin_addr.s_addr = htonl(far_address);
    far.sin_port = htons(far_port);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&far), sizeof far) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_family == AF_INET) {
        const Ipv4 address = Ipv4::from_uint(ntohl(local.sin_addr.s_addr));
        if (!address.is_loopback() && address != Ipv4{}) result = address;
    }
    return result;
}

}  // namespace discovery
