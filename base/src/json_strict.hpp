#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/src/result.hpp"

// JSON read strictly: a tree that remembers where each value stood in the text
// and keeps every member of an object, duplicates included, in file order, so
// that readers can refuse a key given twice and say where a wrong value is.
// (nlohmann's parser can neither report positions to its SAX callbacks nor
// keep duplicate keys, hence this small parser.)
namespace base::json {

// Line (from 1) and column (bytes into the line) just behind the character
// the reader had reached. Line 0 is no position at all: a value that was made
// in memory, or whose position a reader chose to forget.
struct Position {
    std::size_t line = 0;
    std::size_t column = 0;
};

struct Member;

struct Value {
    enum class Kind { Null, Boolean, Integer, Float, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    // Integers written without fraction or exponent that fit 64 bits: the
    // value is `negative ? -magnitude : magnitude`. Larger ones are Float.
    bool negative = false;
    std::uint64_t magnitude = 0;
    // A number written without fraction or exponent, whether or not it fits
    // 64 bits: an integer too large for `magnitude` is still told apart from 2.0 or 1e1.
    bool written_whole = false;
    double number = 0;
    std::string text;  // a string's value
    std::vector<Value> items;
    std::vector<Member> members;
    Position before;  // where a reader stands when it has only peeked at the value
    Position after;   // where a reader stands when it has consumed the value

    bool is_object() const { return kind == Kind::Object; }
    bool is_number() const { return kind == Kind::Integer || kind == Kind::Float; }
    // An integer that fits a signed 64-bit integer; none for anything else.
    std::optional<std::int64_t> int64() const;
    // The last member named `key` (the one a plain JSON reader keeps), or nullptr.
    const Value* find(std::string_view key) const;
};

struct Member {
    std::string key;
    Position key_after;  // just behind the key's closing quote
    Value value;
};

// Arrays and objects open at once beyond which `parse` and `from_plain` refuse
// a value: "recursion limit exceeded".
inline constexpr std::size_t kMaxNesting = 128;

// Parses exactly one JSON value; only white space may follow it. The error is
// the reader's message with " at line L column C".
Result<Value, std::string> parse(std::string_view text);

// The message with its position, as every strict reader reports it; a value
// without position gives the bare message.
std::string at(std::string_view message, Position where);

// The tree as a plain JSON value, key order kept; of duplicate keys the last wins.
nlohmann::ordered_json to_plain(const Value& value);

// A plain JSON value as a tree without positions, so that one record reader
// serves both text and values made in memory (its messages then carry no
// position). Nesting is limited as in `parse`, since plain values may come from
// elsewhere: "recursion limit exceeded".
Result<Value, std::string> from_plain(const nlohmann::ordered_json& value);
Result<Value, std::string> from_plain(const nlohmann::json& value);

// Drops the positions of the value and of everything inside it, for a reader
// that reports every problem of one object at a single place of its own.
void forget_positions(Value& value);

// How a value is named in "invalid type" and "invalid value" messages:
// `string "x"`, `integer `2``, `floating point `2.0``, `boolean `true``,
// `null`, `sequence`, `map`.
std::string describe(const Value& value);

}  // namespace base::json
