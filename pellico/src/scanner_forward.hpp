#pragma once

#include <memory>
#include <string>

#include "pellico/src/broadcast.hpp"
#include "pellico/src/device_events.hpp"
#include "pellico/src/scanner_lines.hpp"
#include "pellico/src/serial_hub.hpp"
#include "pellico/src/task.hpp"

// The device-event forwarder: every line a serial input device (a barcode
// scanner) sends becomes a device event for the till.
namespace pellico::scanner_forward {

// One forwarder on one hub, for one kind of device.
class Forwarder {
  public:
    // Subscribes at once: what the port reads from here on is forwarded.
    Forwarder(std::shared_ptr<serial_bridge::SerialHub> hub, std::string till_http, std::string device_type);

    // Reads lines and hands each to the senders without waiting for it, until
    // cancelled. Lines lost to a lagging subscription are lost without a word.
    asio::awaitable<void> forward();

  private:
    std::shared_ptr<serial_bridge::SerialHub> hub_;  // outlives the subscription
    broadcast::Receiver chunks_;
    LineFramer framer_;
    std::string device_type_;
    EventSender sender_;  // last: its senders stop before anything else goes
};

// Posts every line read from the hub's port to `{till_http}/device_event`
// until cancelled; then waiting events are dropped and the senders stopped.
asio::awaitable<void> run(std::string till_http, std::string device_type,
                          std::shared_ptr<serial_bridge::SerialHub> hub);

}  // namespace pellico::scanner_forward
