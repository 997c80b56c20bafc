#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/src/result.hpp"

namespace tovarn::card_payment {

// What a terminal link calls, from its own threads or the till thread, to show
// the operator the terminal's current display line, or nothing to clear it.
using DisplayCallback = std::function<void(const std::optional<std::string>& text)>;

// Cancels the purchase that waits on the terminal, from a thread other than
// the till thread (the browser link's, when the operator presses the clear
// key). Shared between the terminal link and the browser link.
class CardPaymentCanceller {
  public:
    virtual ~CardPaymentCanceller() = default;

    // True when a purchase was running and the cancel request went out, false
    // when none was running, or the error of sending the request. It does not
    // wait: the blocked charge returns by itself with the terminal's outcome.
    virtual base::Result<bool, std::string> cancel_running() = 0;

    // The terminal kind for messages, such as "Nets" or "Swedbank Pay".
    virtual std::string terminal_name() const = 0;
};

}  // namespace tovarn::card_payment
