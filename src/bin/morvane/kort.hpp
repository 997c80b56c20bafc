#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "samport/src/config.hpp"
#include "src/bin/morvane/ws_registry.hpp"
#include "src/card_payment.hpp"
#include "src/keyboard.hpp"
#include "src/nets_terminal.hpp"
#include "src/physical_keymap.hpp"
#include "src/swedbankpay.hpp"

// The till program's side of the one card terminal that card_payment.json
// names: preparing it at start, showing its texts to the browsers, and the
// clear key that cancels a payment in flight. Each set-up function reads the
// file itself; only one of them gives something for a given provider.
namespace morvane::kort {

// The clear key's function code.
inline constexpr std::uint32_t kClearKey = 212;

// The running Nets link when Nets is configured and starts, nothing when
// another provider or none is; why card payment is off when the settings do
// not load or the link cannot listen. Only this one reports a
// card_payment.json that cannot be loaded, so that is said once.
base::Result<std::optional<tovarn::nets_terminal::TerminalLink>, std::string> start_card_terminal(
    const std::filesystem::path& card_payment_path, const std::shared_ptr<ws::ClientRegistry>& registry);

// The Worldline key file's settings when Worldline is configured.
std::optional<samport::SamportConfig> worldline_processor(const std::filesystem::path& card_payment_path);

// The Swedbank Pay link's settings when Swedbank Pay is configured.
std::optional<tovarn::swedbankpay::SwedbankPayConfig> swedbankpay_processor(
    const std::filesystem::path& card_payment_path);

// Stores the terminal's text (or its clearing) and pushes it to every
// browser; safe to call from any thread.
tovarn::card_payment::DisplayCallback terminal_display_callback(std::shared_ptr<ws::ClientRegistry> registry);

// True for the key events that may cancel a running card payment: the clear
// key's make event, by scancode 212 or a physical key that `keymap` maps to it.
bool is_cancel_key(const tovarn::physical_keymap::PhysicalKeymap& keymap, std::uint32_t scancode,
                   tovarn::keyboard::KeyEventType event_type);

// True when the key cancelled a running card payment, which uses the key up.
// Only a cancel key (above) cancels.
bool try_cancel_card_payment(const std::shared_ptr<tovarn::card_payment::CardPaymentCanceller>& canceller,
                             const tovarn::physical_keymap::PhysicalKeymap& keymap, std::uint32_t scancode,
                             tovarn::keyboard::KeyEventType event_type);

}  // namespace morvane::kort
