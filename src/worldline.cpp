#include "src/worldline.hpp"

namespace tovarn::worldline {

base::Result<std::unique_ptr<card_payment::CardPaymentProcessor>, std::string> processor(
    const samport::SamportConfig& /*config*/) {
    return base::fail(std::string(card_payment::NotConfiguredProcessor::kError));
}

}  // namespace tovarn::worldline
