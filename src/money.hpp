#pragma once

#include <cstdint>
#include <optional>

// How the till turns floating-point money arithmetic into whole öre. The order
// of the floating-point operations is part of the rule: a different order can
// move a result across a half and change an amount on paper.
namespace tovarn::money {

// A double as a signed 64-bit integer without undefined behaviour: values
// beyond the range give the nearer limit, NaN gives 0. Fractions are cut.
std::int64_t saturating_cast(double x);

// Halves away from zero (2.5 gives 3, -2.5 gives -3), then saturating_cast.
std::int64_t round_half_away_from_zero(double x);

// Halves to the even neighbour (4.5 gives 4, 7.5 gives 8), then saturating_cast.
std::int64_t round_half_to_even(double x);

std::int64_t saturating_add(std::int64_t a, std::int64_t b);
std::int64_t saturating_sub(std::int64_t a, std::int64_t b);

// A sale line's total: unit price × ((weight / 1000) × quantity), or unit
// price × quantity when sold by piece; halves away from zero.
std::int64_t line_amount(std::int64_t unit_price_minor, std::int32_t quantity,
                         std::optional<std::int64_t> weight_milli);

// The unit price that a corrected line shows: the new amount divided by
// (weight / 1000) × quantity, halves away from zero; the amount itself when
// that divisor is not positive.
std::int64_t corrected_unit_price(std::int64_t new_amount_minor, std::int32_t quantity,
                                  std::optional<std::int64_t> weight_milli);

// The VAT contained in one line's gross amount, amount × rate / (rate + 1);
// halves to even, line by line.
std::int64_t line_vat(std::int64_t amount_minor, double rate);

// The purchase price that a margin implies: sale price / (1 + margin / 100);
// halves to even.
std::int64_t purchase_price_from_margin(std::int64_t sale_price_minor, double margin_percent);

}  // namespace tovarn::money
