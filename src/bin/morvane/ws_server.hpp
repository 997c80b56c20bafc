#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "src/bin/morvane/till_command.hpp"
#include "src/bin/morvane/ws_registry.hpp"
#include "src/card_payment.hpp"
#include "src/physical_keymap.hpp"
#include "src/tcp.hpp"

// The browsers' WebSocket: one reader thread per browser that turns its
// messages into till commands, and an outbox of what it is sent (the state
// after every command, the card terminal's texts), written by the sending
// thread while the socket has room.
namespace morvane::ws {

// The largest message a browser may send; a larger one ends its connection.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;

// At most this many browsers are connected at once, a quarter of them from
// one address besides this machine's loopback address; a socket that has
// not sent its upgrade within a second gives its place to a new browser, and
// with none such the next gets 503.
inline constexpr std::size_t kMaxBrowsers = 64;

// What every browser's threads share, read-only.
struct WsContext {
    TillSender till;
    std::shared_ptr<ClientRegistry> registry;
    std::shared_ptr<tovarn::card_payment::CardPaymentCanceller> canceller;  // none without such a terminal
    tovarn::physical_keymap::PhysicalKeymap keymap;  // maps physical keys onto the clear key
    std::uint16_t http_port = 0;  // the till's page comes from here: the only Origin let in
    std::size_t max_browsers = kMaxBrowsers;
    // Names and addresses that name this till besides the machine's own: an
    // upgrade whose Host names anything else is refused (403).
    std::vector<std::string> own_names = {};
};

// Accepts browsers until `stop` is requested; then ends every connection and
// waits for their threads.
void accept_loop(const tovarn::tcp::Socket& listener, std::shared_ptr<const WsContext> context,
                 std::stop_token stop = {});

}  // namespace morvane::ws
