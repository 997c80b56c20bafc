#include "src/till_card_void.hpp"

#include <fmt/format.h>

namespace tovarn::till {

std::optional<std::string> void_card_charge(card_payment::CardPaymentProcessor& processor,
                                            const card_payment::CardAuthorization& authorization) {
    const auto voided = processor.void_(authorization.reference);
    if (voided) return std::nullopt;
    return fmt::format("Kortköpet kunde inte makuleras: {}", voided.error());
}

std::string void_card_charge_after_failure(
    card_payment::CardPaymentProcessor& processor,
    const std::optional<card_payment::CardAuthorization>& authorization, std::string message) {
    if (!authorization) return message;
    if (const auto failed = void_card_charge(processor, *authorization)) {
        return fmt::format("{} - {}", message, *failed);
    }
    return message;
}

}  // namespace tovarn::till
