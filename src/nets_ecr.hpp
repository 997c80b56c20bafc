#pragma once

#include <cstdint>
#include <string>

namespace tovarn::nets_ecr {

// One card issuer's figures on a Nets terminal report, amounts in öre.
struct IssuerTotals {
    std::string issuer_id;  // the issuer's code, as the terminal sent it
    std::int64_t transaction_count = 0;
    std::int64_t total_minor = 0;
    std::int64_t cash_minor = 0;
    std::int64_t deposit_minor = 0;

    bool operator==(const IssuerTotals&) const = default;
};

}  // namespace tovarn::nets_ecr
