#pragma once

#include <optional>
#include <string>

#include "src/card_payment.hpp"

// Reversing a card charge whose sale does not go through, so that no
// customer is left charged without a receipt.
namespace tovarn::till {

// Voids `authorization` on the terminal: none when the charge was reversed,
// else "Kortköpet kunde inte makuleras: {}" with the terminal's error.
std::optional<std::string> void_card_charge(card_payment::CardPaymentProcessor& processor,
                                            const card_payment::CardAuthorization& authorization);

// The message of a payment that failed after its card was charged: voids the
// charge (when there is one) and returns `message`, followed by
// " - Kortköpet kunde inte makuleras: {}" when the void failed too.
std::string void_card_charge_after_failure(
    card_payment::CardPaymentProcessor& processor,
    const std::optional<card_payment::CardAuthorization>& authorization, std::string message);

}  // namespace tovarn::till
