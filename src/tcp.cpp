#include "src/tcp.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/src/connect_within.hpp"
#include "base/src/host_port.hpp"

namespace tovarn::tcp {
namespace {

std::string system_text(int err) {
    return std::strerror(err);
}

struct AddrInfo {
    addrinfo* list = nullptr;
    ~AddrInfo() {
        if (list != nullptr) ::freeaddrinfo(list);
    }
};

}  // namespace

std::string Endpoint::host() const {
    char host[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(storage).sin6_addr, host, sizeof host);
    } else {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(storage).sin_addr, host, sizeof host);
    }
    return host;
}

std::string Endpoint::text() const {
    const bool v6 = storage.ss_family == AF_INET6;
    const auto port = ntohs(v6 ? reinterpret_cast<const sockaddr_in6&>(storage).sin6_port
                               : reinterpret_cast<const sockaddr_in&>(storage).sin_port);
    // Appended piece by piece: g++ 12 takes the prepend that chained
    // operator+ does for an overlapping copy and warns.
    std::string text = v6 ? "[" : "";
    text += host();
    text += v6 ? "]:" : ":";
    text += std::to_string(port);
    return text;
}

base::Result<std::vector<Endpoint>, std::string> resolve(std::string_view address, bool passive) {
    const auto split = base::split_host_port(address);
    if (!split) return base::fail(std::string("invalid socket address"));
    const std::string host(split->host);
    const std::string_view port_text = split->port;
    std::uint16_t port = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size()) {
        return base::fail(std::string("invalid port value"));
    }
    if (host.empty()) return base::fail(std::string("invalid socket address"));

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    AddrInfo found;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found.list); rc != 0) {
        return base::fail(std::string(::gai_strerror(rc)));
    }
    std::vector<Endpoint> out;
    for (const addrinfo* a = found.list; a != nullptr; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Endpoint e;
        std::memcpy(&e.storage, a->ai_addr, a->ai_addrlen);
        e.length = a->ai_addrlen;
        out.push_back(e);
    }
    return out;
}

base::Result<Socket, std::string> connect(const Endpoint& to, std::chrono::milliseconds limit) {
    Socket s(::socket(to.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s) return base::fail(system_text(errno));
    if (const int error =
            base::connect_within(s.fd(), reinterpret_cast<const sockaddr*>(&to.storage), to.length, limit);
        error != 0)
        return base::fail(system_text(error));
    const int flags = ::fcntl(s.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(s.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return base::fail(system_text(errno));
    return s;
}

base::Result<Socket, std::string> listen(std::string_view address) {
    auto found = resolve(address, true);
    if (!found) return base::fail(std::move(found).error());
    std::string last_error = "could not resolve to any addresses";
    for (const Endpoint& a : *found) {
        Socket s(::socket(a.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!s) {
            last_error = system_text(errno);
            continue;
        }
        // A restarted server must get its port back while old connections linger.
        const int on = 1;
        ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&a.storage), a.length) != 0 ||
            ::listen(s.fd(), 128) != 0) {
            last_error = system_text(errno);
            continue;
        }
        return s;
    }
    return base::fail(last_error);
}

base::Result<std::uint16_t, std::string> local_port(const Socket& socket) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return base::fail(system_text(errno));
    }
    if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    return base::fail(std::string("not an internet socket"));
}

base::Result<Endpoint, std::string> peer(const Socket& connection) {
    Endpoint other;
    other.length = sizeof other.storage;
    if (::getpeername(connection.fd(), reinterpret_cast<sockaddr*>(&other.storage), &other.length) != 0) {
        return base::fail(system_text(errno));
    }
    return other;
}

base::Result<Socket, std::string> accept(const Socket& listener) {
    for (;;) {
        const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return Socket(fd);
        if (errno != EINTR) return base::fail(system_text(errno));
    }
}

void shutdown(const Socket& socket) {
    ::shutdown(socket.fd(), SHUT_RDWR);
}

}  // namespace tovarn::tcp
