#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "src/bin/morvane/till_command.hpp"
#include "src/card_payment.hpp"
#include "src/http_util.hpp"
#include "src/physical_keymap.hpp"
#include "src/tcp.hpp"

// The till's HTTP API: the browser client's files and the panel's settings
// files, the state and server information, and the commands of the
// WebSocket plus the scanner's device events. One request per connection,
// one thread per connection.
namespace morvane::http {

// At most this many connections are served at once. When all are taken, the
// one that has waited longest without sending its whole head is closed for
// the next; when every one has sent its head, the next waits.
inline constexpr std::size_t kMaxConnections = 256;

// What a command route reads of a body: its JSON is a few members
// ("scancode" and "event_type", "device_type" and "value"), so some hundred
// values leave room to spare.
inline constexpr tovarn::http_util::BodyBounds kCommandBodyBounds{64 * 1024, {tovarn::http_util::kMaxJsonNesting, 256}};

// What every connection thread shares, read-only.
struct HttpContext {
    std::filesystem::path web_client_dir;  // its parent holds web_client_gl and web_client_customer
    std::filesystem::path config_dir;
    TillSender till;
    std::string server_info;  // the compact JSON text built at start-up
    std::shared_ptr<tovarn::card_payment::CardPaymentCanceller> canceller;  // none without such a terminal
    tovarn::physical_keymap::PhysicalKeymap keymap;  // maps physical keys onto the clear key
    // How long a peer may take to send its request, and to take the answer.
    std::chrono::milliseconds timeout = tovarn::http_util::kReadTimeout;
    // How long it may take to send the head alone, within `timeout`.
    std::chrono::milliseconds head_timeout = std::chrono::seconds(10);
    std::size_t max_connections = kMaxConnections;
    // Names and addresses that name this till besides the machine's own (see
    // tovarn::http_util::this_machine): a Host naming anything else is refused.
    std::vector<std::string> own_names = {};
};

// Handles exactly one request on the connection; `head_read` is called once
// its whole head has arrived. The caller closes the connection.
void handle_http_client(const tovarn::tcp::Socket& connection, const HttpContext& context,
                        const std::function<void()>& head_read = {});

// Accepts connections and serves each on a thread of its own, until `stop`
// is requested; then it waits for the connections in hand to finish.
void accept_loop(const tovarn::tcp::Socket& listener, std::shared_ptr<const HttpContext> context,
                 std::stop_token stop = {});

}  // namespace morvane::http
