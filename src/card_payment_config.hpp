#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/result.hpp"

namespace tovarn::card_payment_config {

// Which terminal link the till starts.
enum class CardPaymentProvider : std::uint8_t { None = 0, Nets = 1, Worldline = 2, SwedbankPay = 3 };

// Every key the loader reads; the settings editor stores no other.
inline constexpr std::array<std::string_view, 6> kKeys = {"provider", "listen", "display_columns",
                                                          "terminal", "poi_id", "sale_id"};

struct CardPaymentConfigError {
    std::string message;  // "{path}: problem"
};

// card_payment.json: the one card terminal of the till and where to reach it.
struct CardPaymentConfig {
    CardPaymentProvider provider = CardPaymentProvider::None;
    std::string listen = "0.0.0.0:20002";  // where the till listens for the terminal
    bool listen_given = false;             // the file has the key "listen", whatever its value
    std::uint32_t display_columns = 20;    // 1 to 99: sent to a Nets terminal as two digits
    std::optional<std::string> terminal;   // the terminal's URL
    std::optional<std::string> poi_id;
    std::optional<std::string> sale_id;

    static CardPaymentConfig default_() { return {}; }

    // A missing file gives the defaults; the till and the setup program's
    // editor accept and refuse exactly the same files through it.
    static base::Result<CardPaymentConfig, CardPaymentConfigError> load(const std::filesystem::path& path);
};

}  // namespace tovarn::card_payment_config
