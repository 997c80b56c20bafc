#include "base/src/checked_math.hpp"

namespace base {

std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

std::optional<std::int64_t> checked_sub(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
    return r;
}

std::optional<std::int64_t> checked_mul(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

std::optional<std::int64_t> checked_pow10(unsigned exponent) {
    std::int64_t r = 1;
    for (unsigned i = 0; i < exponent; ++i) {
        auto next = checked_mul(r, 10);
        if (!next) return std::nullopt;
        r = *next;
    }
    return r;
}

}  // namespace base
