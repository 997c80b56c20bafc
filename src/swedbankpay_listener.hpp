#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/result.hpp"
#include "src/card_payment.hpp"
#include "src/tcp.hpp"

// The till's listener for a Swedbank Pay terminal's own requests: texts for
// the cashier's display, events, and the announcement of its address. A plain
// GET gets a marker by which a scan of the network tells a till from a terminal.
namespace tovarn::swedbankpay {

inline constexpr std::size_t kMaxTerminalConnections = 16;
inline constexpr std::chrono::seconds kTerminalReadTimeout{20};
// The longest request body read; a terminal's messages are a few kilobytes.
inline constexpr std::uint64_t kMaxTerminalBodyBytes = 64 * 1024;

// Writes one whole log line (with its line end).
using TerminalLog = std::function<void(const std::string&)>;

// Binds `listen` and serves the terminal on a thread of its own for the life
// of the process; the error is "Swedbank Pay: kan inte lyssna på {}: {}".
// Only requests from the address of `terminal_url` (the terminal's base URL
// in the card payment settings) reach `display`.
base::Result<void, std::string> start_listener(const std::string& listen, std::string_view terminal_url,
                                               card_payment::DisplayCallback display);

// The addresses the host of a terminal's base URL resolves to ("127.0.0.1",
// "::1"); none when it does not resolve.
std::vector<std::string> terminal_hosts(std::string_view terminal_url);

// Serves the terminal's connections on `listener`, each on a thread of its
// own and at most kMaxTerminalConnections at once, until `stop` is requested.
// Display texts are shown only from a peer at one of the `terminal` addresses;
// those addresses are held to no share of the places, and a message of
// theirs that finds every place taken waits for one.
void serve_terminal(const tcp::Socket& listener, card_payment::DisplayCallback display,
                    std::vector<std::string> terminal, std::stop_token stop = {});

// One request of the terminal on `connection`; `head_read` is told when its
// head is in. Its log lines come at most one a second from one peer address.
void handle_terminal_request(const tcp::Socket& connection, const card_payment::DisplayCallback& display,
                             const std::vector<std::string>& terminal, const std::function<void()>& head_read = {});

// The XML answer to one request body of the terminal, or none when the till
// answers without a body. Log lines go to `log`, or to standard error.
std::optional<std::string> answer_terminal(std::string_view body, const card_payment::DisplayCallback& display,
                                           const TerminalLog& log = {});

}  // namespace tovarn::swedbankpay
