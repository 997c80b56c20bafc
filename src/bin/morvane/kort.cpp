#include "src/bin/morvane/kort.hpp"

#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "src/card_payment_config.hpp"

namespace morvane::kort {
namespace {

using tovarn::card_payment_config::CardPaymentConfig;
using tovarn::card_payment_config::CardPaymentProvider;

// The settings when they load; the loader's error is start_card_terminal's to report.
std::optional<CardPaymentConfig> quietly_load(const std::filesystem::path& path) {
    auto config = CardPaymentConfig::load(path);
    if (!config) return std::nullopt;
    return std::move(config).value();
}

}  // namespace

base::Result<std::optional<tovarn::nets_terminal::TerminalLink>, std::string> start_card_terminal(
    const std::filesystem::path& card_payment_path, const std::shared_ptr<ws::ClientRegistry>& registry) {
    using Link = std::optional<tovarn::nets_terminal::TerminalLink>;
    auto config = CardPaymentConfig::load(card_payment_path);
    if (!config) {
        fmt::print(stderr, "! Ogiltig kortbetalningskonfiguration: {} - kortbetalning avstängd.\n",
                   config.error().message);
        return base::fail("ogiltig kortbetalningskonfiguration: " + config.error().message);
    }
    if (config->provider != CardPaymentProvider::Nets) return Link();
    auto link = tovarn::nets_terminal::TerminalLink::start(config->listen, config->display_columns,
                                                           terminal_display_callback(registry));
    if (!link) {
        fmt::print(stderr, "! {} - kortbetalning avstängd.\n", link.error());
        return base::fail(std::move(link).error());
    }
    fmt::print("Kortterminal (Nets) lyssnar på {} ({} tecken/rad)\n", config->listen,
               config->display_columns);
    return Link(std::move(link).value());
}

std::optional<samport::SamportConfig> worldline_processor(const std::filesystem::path& card_payment_path) {
    const auto config = quietly_load(card_payment_path);
    if (!config || config->provider != CardPaymentProvider::Worldline) return std::nullopt;
    auto keys = samport::SamportConfig::load(card_payment_path.parent_path() / "worldline_keys.json",
                                             config->terminal);
    if (!keys) {
        fmt::print(stderr, "! Worldline: {} - kortbetalning avstängd.\n", keys.error());
        return std::nullopt;
    }
    fmt::print("Kortterminal (Worldline) på {}\n", keys->terminal_url);
    return std::move(keys).value();
}

std::optional<tovarn::swedbankpay::SwedbankPayConfig> swedbankpay_processor(
    const std::filesystem::path& card_payment_path) {
    const auto config = quietly_load(card_payment_path);
    if (!config || config->provider != CardPaymentProvider::SwedbankPay || !config->terminal ||
        !config->poi_id) {
        return std::nullopt;
    }
    tovarn::swedbankpay::SwedbankPayConfig settings{
        .terminal = *config->terminal,
        .poi_id = *config->poi_id,
        .sale_id = config->sale_id.value_or("VEXO1"),
        // The default listen address does not count: only one the file names.
        .listen = config->listen_given ? std::optional(config->listen) : std::nullopt,
    };
    fmt::print("Kortterminal (Swedbank Pay) på {}, POIID {}{}\n", settings.terminal, settings.poi_id,
               settings.listen ? fmt::format(", skärmtexter tas emot på {}", *settings.listen) : "");
    return settings;
}

tovarn::card_payment::DisplayCallback terminal_display_callback(
    std::shared_ptr<ws::ClientRegistry> registry) {
    return [registry = std::move(registry)](const std::optional<std::string>& text) {
        json::TERMINAL_DISPLAY.set(text);
        registry->broadcast(json::terminal_display_message(text));
    };
}

bool is_cancel_key(const tovarn::physical_keymap::PhysicalKeymap& keymap, std::uint32_t scancode,
                   tovarn::keyboard::KeyEventType event_type) {
    return event_type == tovarn::keyboard::KeyEventType::Make &&
           (scancode == kClearKey || keymap.translate(scancode) == kClearKey);
}

bool try_cancel_card_payment(const std::shared_ptr<tovarn::card_payment::CardPaymentCanceller>& canceller,
                             const tovarn::physical_keymap::PhysicalKeymap& keymap, std::uint32_t scancode,
                             tovarn::keyboard::KeyEventType event_type) {
    if (!canceller || !is_cancel_key(keymap, scancode, event_type)) return false;
    const std::string name = canceller->terminal_name();
    const auto cancelled = canceller->cancel_running();
    if (!cancelled) {
        fmt::print(stderr, "[{}] kunde inte avbryta kortköpet: {}\n", name, cancelled.error());
        return false;
    }
    if (*cancelled) fmt::print(stderr, "[{}] avbryter kortköpet på kassörens begäran (C)\n", name);
    return *cancelled;
}

}  // namespace morvane::kort
