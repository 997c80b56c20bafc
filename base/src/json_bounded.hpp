#pragma once

#include <cstddef>
#include <optional>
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

// Why a text was not read. `beyond_bounds` tells a text of more values than
// the bounds allow (a body too large for its route, answered as such) from
// one that is no JSON for us, which a text nested too deep is not.
struct ReadError {
    std::string message;
    bool beyond_bounds = false;
};

// Exactly one JSON value; only white space may surround it. An object that
// names one key twice is refused: which member counts would depend on the
// reader. The message is the reason: the parser's message, "duplicate key
// `...`", "recursion limit exceeded" or, beyond the bounds, "too many values".
Result<nlohmann::ordered_json, ReadError> parse_bounded(std::string_view text, const Bounds& bounds);

// The same count for the strict reader (json_strict.hpp), whose tree keeps
// positions: the text is only counted, nothing of it is held. "too many
// values" when it holds more than `max_values`, else nothing. A text that
// stops being JSON, or nests deeper than the strict reader reads, before it
// gets that far is that reader's to refuse, at the same place.
std::optional<std::string> too_many_values(std::string_view text, std::size_t max_values);

}  // namespace base::json
