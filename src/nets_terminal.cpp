#include "src/nets_terminal.hpp"

namespace tovarn::nets_terminal {

base::Result<TerminalLink, std::string> TerminalLink::start(const std::string& /*listen*/,
                                                            std::uint32_t /*display_columns*/,
                                                            card_payment::DisplayCallback /*display*/) {
    return base::fail(std::string("no card payment provider configured"));
}

// No link is ever started, so no purchase can be running.
base::Result<bool, std::string> TerminalLink::cancel_running() {
    return false;
}

std::string TerminalLink::terminal_name() const {
    return "Nets";
}

}  // namespace tovarn::nets_terminal

namespace tovarn::card_payment {

std::unique_ptr<CardPaymentProcessor> nets_processor(nets_terminal::TerminalLink /*link*/) {
    return std::make_unique<NotConfiguredProcessor>();
}

}  // namespace tovarn::card_payment
