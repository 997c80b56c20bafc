#pragma once

#include <cstdint>

#include "src/receipt.hpp"

namespace tovarn::till {

// What is left to pay: the lines less the payments, never past the 64 bits.
std::int64_t amount_due(const receipt::Receipt& receipt);

}  // namespace tovarn::till
