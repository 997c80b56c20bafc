#include "base/src/json_plain.hpp"

#include <cmath>
#include <limits>

namespace base::json {

namespace {

template <typename Json>
std::optional<std::int64_t> integer_of(const Json& value) {
    // nlohmann keeps a non-negative integer unsigned and a negative one signed.
    if (value.is_number_unsigned()) {
        const auto u = value.template get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.template get<std::int64_t>();
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> as_i64(const nlohmann::ordered_json& value) {
    return integer_of(value);
}

std::optional<std::int64_t> as_i64(const nlohmann::json& value) {
    return integer_of(value);
}

nlohmann::ordered_json finite_or_null(double value) {
    return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

}  // namespace base::json
