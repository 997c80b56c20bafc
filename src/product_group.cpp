#include "src/product_group.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "src/money.hpp"

namespace tovarn::product_group {

base::Result<VatRate, std::string> VatRate::from(double fraction) {
    if (std::isnan(fraction)) return base::fail(std::string("VAT rate must not be NaN"));
    return VatRate(fraction);
}

std::string VatRate::to_string() const {
    // Fixed notation without a precision is the shortest round-trip form; a
    // finite double needs at most about 330 characters that way.
    char text[400];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, fraction_, std::chars_format::fixed);
    if (ec != std::errc{}) return fmt::format("{}", fraction_);
    return std::string(text, end);
}

base::Result<void, std::string> VatAccumulator::add_debit(VatRate rate, std::int64_t amount_minor) {
    if (auto found = debits.find(rate); found != debits.end()) {
        found->second = money::saturating_add(found->second, amount_minor);
        return {};
    }
    if (debits.size() >= kMaxRates) {
        return base::fail(fmt::format(
            "Cannot add VAT rate {} - already {} distinct rates in use (the cash register's historical limit)",
            rate.to_string(), kMaxRates));
    }
    debits.emplace(rate, amount_minor);
    return {};
}

void VatAccumulator::reset() {
    debits.clear();
    credits.clear();
}

base::Result<ProductGroup, std::string> ProductGroup::with_options(std::int64_t number, std::string name,
                                                                   std::int64_t default_price_minor,
                                                                   bool is_service, double vat_rate) {
    if (number < 1 || number > kMaxNumber) {
        return base::fail(fmt::format("Product group number must be 1-{}, got {}", kMaxNumber, number));
    }
    ProductGroup group;
    group.number = static_cast<std::int32_t>(number);
    group.name = std::move(name);
    group.default_price_minor = default_price_minor;
    group.is_service = is_service;
    group.vat_rate = vat_rate;
    return group;
}

}  // namespace tovarn::product_group
