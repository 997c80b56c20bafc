#include "src/money.hpp"

#include <cmath>
#include <limits>

namespace tovarn::money {
namespace {

constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
// 2^63 exactly; INT64_MAX itself is not a double.
constexpr double kTwoTo63 = 9223372036854775808.0;

double weight_factor(std::int32_t quantity, std::optional<std::int64_t> weight_milli) {
    const double per_unit = weight_milli ? static_cast<double>(*weight_milli) / 1000.0 : 1.0;
    return per_unit * static_cast<double>(quantity);
}

}  // namespace

std::int64_t saturating_cast(double x) {
    if (std::isnan(x)) return 0;
    if (x >= kTwoTo63) return kMax;
    if (x < -kTwoTo63) return kMin;
    return static_cast<std::int64_t>(x);
}

std::int64_t round_half_away_from_zero(double x) { return saturating_cast(std::round(x)); }

std::int64_t round_half_to_even(double x) {
    // Independent of the floating-point rounding mode: x - trunc(x) is exact, and
    // at a tie x / 2 rounded away from zero lands on the even neighbour's half.
    if (std::fabs(x - std::trunc(x)) == 0.5) return saturating_cast(2.0 * std::round(x / 2.0));
    return saturating_cast(std::round(x));
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMax : kMin;
    return sum;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference)) return b < 0 ? kMax : kMin;
    return difference;
}

std::int64_t line_amount(std::int64_t unit_price_minor, std::int32_t quantity,
                         std::optional<std::int64_t> weight_milli) {
    return round_half_away_from_zero(static_cast<double>(unit_price_minor) * weight_factor(quantity, weight_milli));
}

std::int64_t corrected_unit_price(std::int64_t new_amount_minor, std::int32_t quantity,
                                  std::optional<std::int64_t> weight_milli) {
    const double divisor = weight_factor(quantity, weight_milli);
    if (!(divisor > 0)) return new_amount_minor;
    return round_half_away_from_zero(static_cast<double>(new_amount_minor) / divisor);
}

std::int64_t line_vat(std::int64_t amount_minor, double rate) {
    return round_half_to_even(static_cast<double>(amount_minor) * rate / (rate + 1.0));
}

std::int64_t purchase_price_from_margin(std::int64_t sale_price_minor, double margin_percent) {
    return round_half_to_even(static_cast<double>(sale_price_minor) / (1.0 + margin_percent / 100.0));
}

}  // namespace tovarn::money
