#pragma once

#include <optional>
#include <string>

namespace tovarn::swedbankpay {

// The Swedbank Pay link's settings, filled from card_payment.json at start-up.
struct SwedbankPayConfig {
    std::string terminal;  // base URL of the terminal's SaleToPOI service
    std::string poi_id;
    std::string sale_id;  // "VEXO1" when the settings give none
    // The till's listener for the terminal's own requests; only when the
    // settings file itself names one.
    std::optional<std::string> listen;
};

}  // namespace tovarn::swedbankpay
