#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/src/result.hpp"
#include "src/card_payment.hpp"

namespace tovarn::nets_terminal {

// The TCP link to a Nets card terminal, which connects to the till. Copies
// share one link; the link is the canceller of a Nets purchase.
//
// The link itself is not built yet: starting it fails, so a till configured
// for Nets runs without card payment and says why.
class TerminalLink : public card_payment::CardPaymentCanceller {
  public:
    // Listens on `listen` for the terminal; `display_columns` is the width of
    // its display line; `display` shows the terminal's texts.
    static base::Result<TerminalLink, std::string> start(const std::string& listen,
                                                         std::uint32_t display_columns,
                                                         card_payment::DisplayCallback display);

    base::Result<bool, std::string> cancel_running() override;
    std::string terminal_name() const override;

  private:
    TerminalLink() = default;
};

}  // namespace tovarn::nets_terminal

namespace tovarn::card_payment {

// The started link as the till's card processor. As no link starts yet, it
// is the processor of a till without a card terminal.
std::unique_ptr<CardPaymentProcessor> nets_processor(nets_terminal::TerminalLink link);

}  // namespace tovarn::card_payment
