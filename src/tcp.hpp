#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

#include "base/src/result.hpp"
#include "base/src/unique_fd.hpp"

// Blocking TCP sockets for the small servers of the till and the setup
// program: one owned descriptor per socket, closed when it is dropped.
namespace tovarn::tcp {

class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}

    int fd() const { return fd_.get(); }
    explicit operator bool() const { return fd_.get() >= 0; }

  private:
    base::UniqueFd fd_;
};

// One resolved socket address.
struct Endpoint {
    sockaddr_storage storage{};
    socklen_t length = 0;

    // "127.0.0.1:9100", "[::1]:9100".
    std::string text() const;
    // The address alone: "127.0.0.1", "::1".
    std::string host() const;
};

// The addresses of "host:port" (split at the last ':'; an IPv6 host is written
// in brackets) in the resolver's order; `passive` resolves for binding.
// Errors: "invalid socket address", "invalid port value", the resolver's text.
base::Result<std::vector<Endpoint>, std::string> resolve(std::string_view address, bool passive = false);

// A blocking connection to `to`, made within `limit`. The error is the
// system's text ("Connection timed out" when the limit passed).
base::Result<Socket, std::string> connect(const Endpoint& to, std::chrono::milliseconds limit);

// A listener on "host:port" (a host name is resolved and each of its
// addresses tried until one binds; an IPv6 host is written in brackets).
// The error is the system's text.
base::Result<Socket, std::string> listen(std::string_view address);

// The port the socket is bound to (useful after binding port 0).
base::Result<std::uint16_t, std::string> local_port(const Socket& socket);

// The address of the connection's other end; the error is the system's text.
base::Result<Endpoint, std::string> peer(const Socket& connection);

// The next connection of the listener.
base::Result<Socket, std::string> accept(const Socket& listener);

// Ends both directions of the socket, waking a thread blocked on it (also in
// accept) without closing the descriptor under it.
void shutdown(const Socket& socket);

}  // namespace tovarn::tcp
