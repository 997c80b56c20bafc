#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

// Reading values of a plain (key-order keeping) JSON document, for files that
// are read key by key rather than as a record.
namespace base::json {

// The value when it is a JSON integer that fits a signed 64-bit integer;
// nothing for a number with a fraction or an exponent, a larger integer or
// any other JSON type.
std::optional<std::int64_t> as_i64(const nlohmann::ordered_json& value);
std::optional<std::int64_t> as_i64(const nlohmann::json& value);

// The number, or null when it is NaN or infinite, which JSON cannot hold.
nlohmann::ordered_json finite_or_null(double value);

}  // namespace base::json
