#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/src/result.hpp"
#include "src/card_payment.hpp"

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

// Aborts the Swedbank Pay purchase in flight from the browser link's threads.
class SwedbankPayAbort : public card_payment::CardPaymentCanceller {};

// The processor of the Swedbank Pay terminal, with the handle that aborts its purchase.
struct SwedbankPayProcessor {
    std::unique_ptr<card_payment::CardPaymentProcessor> processor;
    std::shared_ptr<SwedbankPayAbort> abort;
};

// The link to the terminal is not built yet: both refuse with the text of a
// till without a card terminal, so the till runs without card payment.
base::Result<void, std::string> start_listener(const std::string& listen,
                                               card_payment::DisplayCallback display);
base::Result<SwedbankPayProcessor, std::string> processor(
    const SwedbankPayConfig& config, std::optional<card_payment::DisplayCallback> display);

}  // namespace tovarn::swedbankpay
