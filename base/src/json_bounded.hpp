#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/src/result.hpp"

// JSON from the network read into a plain value that keeps key order, in time
// linear in the text: nlohmann's parser with a builder of our own (its own
// builders take time quadratic in the number of values for some shapes, and
// its ordered objects look up every key they are given). What a sender can
// make the reader hold is bounded by the nesting and the number of values.
namespace base::json {

struct Bounds {
    std::size_t max_depth;   // arrays and objects open at once
    std::size_t max_values;  // values of any kind in all, the outermost included
};

// Exactly one JSON value; only white space may surround it. An object that
// names one key twice is refused: which member counts would depend on the
// reader. The error is the reason: the parser's message, "recursion limit
// exceeded", "too many values" or "duplicate key `...`".
Result<nlohmann::ordered_json, std::string> parse_bounded(std::string_view text, const Bounds& bounds);

}  // namespace base::json
