#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/src/result.hpp"

// A blocking WebSocket client whose every step has its own expiry, so that a
// silent peer ends in a time-out instead of a hang. The network layer stays in
// the source file: including this header costs nothing.
namespace tovarn::websocket_client {

struct Timeouts {
    std::chrono::milliseconds connect{3000};    // per resolved address
    std::chrono::milliseconds handshake{3000};  // the HTTP upgrade
    std::chrono::milliseconds exchange{5000};   // a request and the whole of its answer
};

// When a write or a read gives up, however much arrives meanwhile: a peer
// that trickles bytes must not keep the caller waiting beyond it.
using Deadline = std::chrono::steady_clock::time_point;

struct ReadFailure {
    enum class Kind { Closed, TimedOut, Other };
    Kind kind;
    std::string message;  // the network layer's text
};

class WebSocketClient {
  public:
    // Resolves `address` ("host:port", an IPv6 host in brackets), connects to
    // the first address that answers and performs the handshake for `target`
    // (such as "/ws"). The error is the network layer's text, or "no address
    // resolved".
    static base::Result<WebSocketClient, std::string> connect(std::string_view address,
                                                              std::string_view target,
                                                              const Timeouts& timeouts);

    WebSocketClient(WebSocketClient&&) noexcept;
    WebSocketClient& operator=(WebSocketClient&&) noexcept;
    // Closes the TCP connection without a closing handshake.
    ~WebSocketClient();

    base::Result<void, std::string> write_binary(std::string_view bytes, Deadline deadline);
    // The payload of the next text or binary message; pings and pongs are
    // answered and passed over.
    base::Result<std::string, ReadFailure> read(Deadline deadline);

  private:
    struct Impl;
    explicit WebSocketClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovarn::websocket_client
