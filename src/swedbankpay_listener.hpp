#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/src/result.hpp"
#include "src/card_payment.hpp"
#include "src/tcp.hpp"

// The till's listener for a Swedbank Pay terminal's own requests: texts for
// the cashier's display, events, and the announcement of its address. A plain
// GET gets a marker by which a scan of the network tells a till from a terminal.
namespace tovarn::swedbankpay {

inline constexpr std::size_t kMaxTerminalConnections = 16;
inline constexpr std::chrono::seconds kTerminalReadTimeout{20};

// Binds `listen` and serves the terminal on a thread of its own for the life
// of the process; the error is "Swedbank Pay: kan inte lyssna på {}: {}".
base::Result<void, std::string> start_listener(const std::string& listen, card_payment::DisplayCallback display);

// Serves the terminal's connections on `listener`, each on a thread of its
// own and at most kMaxTerminalConnections at once, until `stop` is requested.
void serve_terminal(const tcp::Socket& listener, card_payment::DisplayCallback display, std::stop_token stop = {});

// One request of the terminal on `connection`; `head_read` is told when its head is in.
void handle_terminal_request(const tcp::Socket& connection, const card_payment::DisplayCallback& display,
                             const std::function<void()>& head_read = {});

// The XML answer to one request body of the terminal, or none when the till
// answers without a body.
std::optional<std::string> answer_terminal(std::string_view body, const card_payment::DisplayCallback& display);

}  // namespace tovarn::swedbankpay
