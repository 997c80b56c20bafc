#include "src/swedbankpay.hpp"

namespace tovarn::swedbankpay {

base::Result<void, std::string> start_listener(const std::string& /*listen*/,
                                               card_payment::DisplayCallback /*display*/) {
    return base::fail(std::string(card_payment::NotConfiguredProcessor::kError));
}

base::Result<SwedbankPayProcessor, std::string> processor(
    const SwedbankPayConfig& /*config*/, std::optional<card_payment::DisplayCallback> /*display*/) {
    return base::fail(std::string(card_payment::NotConfiguredProcessor::kError));
}

}  // namespace tovarn::swedbankpay
