#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/src/result.hpp"

namespace tovarn::product_group {

// A VAT rate as a fraction (0.25 for 25 %), usable as a map key. It is never
// NaN, so numeric comparison is a total order; only exactly equal values are
// the same key.
class VatRate {
public:
    // "VAT rate must not be NaN" for the one value that cannot be a key.
    static base::Result<VatRate, std::string> from(double fraction);

    double fraction() const { return fraction_; }
    // The shortest decimal that reads back as the same value, never with an
    // exponent: 0.25, 0.12, 0 for zero.
    std::string to_string() const;

    friend bool operator==(VatRate a, VatRate b) { return a.fraction_ == b.fraction_; }
    friend bool operator<(VatRate a, VatRate b) { return a.fraction_ < b.fraction_; }

private:
    explicit VatRate(double fraction) : fraction_(fraction) {}
    double fraction_;
};

// One product group's period amounts per VAT rate, in ascending order of rate.
struct VatAccumulator {
    static constexpr std::size_t kMaxRates = 4;  // what the day reports have always had room for

    std::map<VatRate, std::int64_t> debits;
    std::map<VatRate, std::int64_t> credits;  // read by the day reports; nothing adds to it

    // Refuses a fifth distinct rate and leaves the accumulator as it was.
    base::Result<void, std::string> add_debit(VatRate rate, std::int64_t amount_minor);
    void reset();
};

struct ProductGroup {
    static constexpr std::int64_t kMaxNumber = 999999;

    std::int32_t number = 0;
    std::string name;
    double vat_rate = 0;              // a fraction
    std::int32_t vat_rate_index = 0;  // the VAT table row it came from; 0 when given as a fraction
    std::int64_t default_price_minor = 0;
    bool is_service = false;
    double margin_percent = 30.0;
    bool discountable = true;
    std::string concept_;  // carried unchanged
    VatAccumulator accumulator;

    // The number is checked at its full width, so 4294967297 is not taken as 1.
    static base::Result<ProductGroup, std::string> with_options(std::int64_t number, std::string name,
                                                                std::int64_t default_price_minor, bool is_service,
                                                                double vat_rate);
};

}  // namespace tovarn::product_group
