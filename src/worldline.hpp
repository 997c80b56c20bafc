#pragma once

#include <memory>
#include <string>

#include "base/src/result.hpp"
#include "samport/src/config.hpp"
#include "src/card_payment.hpp"

namespace tovarn::worldline {

// The processor of a Worldline terminal over its Samport interface. The link
// is not built yet: it refuses with the text of a till without a card terminal.
base::Result<std::unique_ptr<card_payment::CardPaymentProcessor>, std::string> processor(
    const samport::SamportConfig& config);

}  // namespace tovarn::worldline
