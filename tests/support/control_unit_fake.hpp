#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "src/ccsp.hpp"
#include "tests/support/control_unit_responder.hpp"

namespace testing_support {

// A control unit behind a WebSocket on 127.0.0.1 (a port of its own choosing),
// answering as scripted, one connection at a time, on a thread of its own that
// is joined when the fake goes.
class ControlUnitFake {
  public:
    struct Connection {
        std::string target;  // the upgrade request's path
        std::vector<tovarn::ccsp::CcspMsg> requests;
        bool ended = false;
        bool client_sent_close = false;  // the client ended with a WebSocket close frame
    };

    // Throws when the port cannot be bound (0: any free port).
    explicit ControlUnitFake(ControlUnitScript script = {}, std::uint16_t port = 0);
    ~ControlUnitFake();
    ControlUnitFake(const ControlUnitFake&) = delete;
    ControlUnitFake& operator=(const ControlUnitFake&) = delete;

    std::uint16_t port() const;
    std::string url() const;  // "ws://127.0.0.1:<port>/ws"

    // Every connection so far, once `ended` of them have ended (or after a few
    // seconds, when they have not: the test then fails, saying so).
    std::vector<Connection> connections(std::size_t ended = 0) const;
    // The requests of all connections, in order.
    std::vector<tovarn::ccsp::CcspMsg> requests() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support
