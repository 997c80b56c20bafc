#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/receipt.hpp"

namespace tovarn::till {

// The result of an accepted payment of any method, kept with the paid receipt
// until it is handed out; the printed receipt is made from it.
struct CashPaymentResult {
    std::optional<std::int64_t> tendered_minor;   // only for cash with a typed amount
    std::string control_unit_id;                  // empty without a registration
    std::string control_code;                     // empty without a registration
    std::string register_serial_number;           // empty without control-unit settings
    // The local minute of the sale, "YYYY-MM-DD HH:MM": that of the control
    // unit's registration, so the receipt shows what the control unit holds.
    std::string sold_at;
    std::vector<std::string> card_receipt_lines;  // the card terminal's text; empty for other methods
    std::int64_t amount_minor = 0;                // what was due, and paid
    std::int64_t change_minor = 0;                // tendered minus paid, or 0
    std::uint64_t receipt_number = 0;
    receipt::PaymentMethod method = receipt::PaymentMethod::Cash;
};

}  // namespace tovarn::till
