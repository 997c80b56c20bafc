#include "base/src/json_strict.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "base/src/ascii.hpp"
#include "base/src/quoted.hpp"
#include "base/src/utf8.hpp"

namespace base::json {
namespace {

constexpr int kMaxDepth = static_cast<int>(kMaxNesting);

// The length of the UTF-8 sequence a byte above 0x7F starts, or 0 for a byte
// that starts none.
std::size_t utf8_sequence_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether a JSON number that no double holds is too large rather than too
// small: the decimal place of its first significant digit, moved by its
// exponent, is above the units. Only ever asked of numbers out of range,
// which lie hundreds of places away from the units either way.
bool beyond_largest_double(std::string_view number) {
    const std::size_t e = number.find_first_of("eE");
    const std::string_view mantissa = number.substr(0, e);
    long long place = 0;  // of the first significant digit, the units being 1
    bool seen_point = false;
    bool significant = false;
    for (const char c : mantissa) {
        if (c == '.') {
            seen_point = true;
        } else if (c >= '0' && c <= '9') {
            significant = significant || c != '0';
            if (!seen_point && significant) ++place;
            if (seen_point && !significant) --place;
        }
    }
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = number.substr(e + 1);
        const bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
        // Capped: any exponent this large is out of range in its direction.
        for (const char c : digits) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000);
        if (negative) exponent = -exponent;
    }
    return place + exponent > 0;
}

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    Result<Value, std::string> parse_document() {
        Value v;
        if (!parse_value(v, 0)) return fail(std::move(error_));
        skip_ws();
        if (i_ < s_.size()) {
            ++i_;
            return fail(at("trailing characters", here()));
        }
        return v;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
    std::string error_;

    Position here() const { return {line_, i_ - line_start_}; }

    bool error(std::string_view message) {
        error_ = at(message, here());
        return false;
    }
    // Errors about the character under the cursor count it as read.
    bool error_at_peek(std::string_view message) {
        if (i_ < s_.size()) ++i_;
        return error(message);
    }

    void skip_ws() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '\n') {
                ++i_;
                ++line_;
                line_start_ = i_;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++i_;
            } else {
                break;
            }
        }
    }

    bool literal(std::string_view word) {
        for (const char c : word) {
            if (i_ >= s_.size()) return error("EOF while parsing a value");
            if (s_[i_] != c) return error_at_peek("expected ident");
            ++i_;
        }
        return true;
    }

    bool parse_value(Value& v, int depth) {
        skip_ws();
        v.before = here();
        if (i_ >= s_.size()) return error("EOF while parsing a value");
        const char c = s_[i_];
        bool ok = false;
        switch (c) {
            case 'n': v.kind = Value::Kind::Null; ok = literal("null"); break;
            case 't': v.kind = Value::Kind::Boolean; v.boolean = true; ok = literal("true"); break;
            case 'f': v.kind = Value::Kind::Boolean; ok = literal("false"); break;
            case '"': v.kind = Value::Kind::String; ++i_; ok = parse_string(v.text); break;
            case '[':
                if (depth >= kMaxDepth) return error_at_peek("recursion limit exceeded");
                ok = parse_array(v, depth + 1);
                break;
            case '{':
                if (depth >= kMaxDepth) return error_at_peek("recursion limit exceeded");
                ok = parse_object(v, depth + 1);
                break;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    ok = parse_number(v);
                } else {
                    return error_at_peek("expected value");
                }
        }
        v.after = here();
        return ok;
    }

    bool parse_number(Value& v) {
        const std::size_t start = i_;
        const auto digits = [&] {
            const std::size_t from = i_;
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
            return i_ - from;
        };
        if (s_[i_] == '-') ++i_;
        if (i_ >= s_.size()) return error("EOF while parsing a value");
        if (s_[i_] == '0') {
            ++i_;
            if (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') return error_at_peek("invalid number");
        } else if (digits() == 0) {
            return error_at_peek("invalid number");
        }
        bool integral = true;
        if (i_ < s_.size() && s_[i_] == '.') {
            integral = false;
            ++i_;
            if (digits() == 0) return i_ < s_.size() ? error_at_peek("invalid number") : error("EOF while parsing a value");
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            integral = false;
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (digits() == 0) return i_ < s_.size() ? error_at_peek("invalid number") : error("EOF while parsing a value");
        }
        const std::string_view raw = s_.substr(start, i_ - start);
        v.written_whole = integral;
        if (integral) {
            const bool negative = raw.front() == '-';
            const std::string_view magnitude = negative ? raw.substr(1) : raw;
            std::uint64_t m = 0;
            const auto [end, ec] = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), m);
            const bool fits = ec == std::errc{} && end == magnitude.data() + magnitude.size() &&
                              (!negative || m <= std::uint64_t{1} << 63);
            if (fits) {
                v.kind = Value::Kind::Integer;
                v.negative = negative && m != 0;
                v.magnitude = m;
                v.number = negative ? -static_cast<double>(m) : static_cast<double>(m);
                return true;
            }
        }
        v.kind = Value::Kind::Float;
        const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v.number);
        if (ec == std::errc::result_out_of_range) {
            // from_chars leaves the value untouched out of range, so the text
            // tells overflow from underflow, which reads as zero.
            if (beyond_largest_double(raw)) return error("number out of range");
            v.number = 0.0;
        }
        return true;
    }

    bool read_hex4(unsigned& out) {
        out = 0;
        for (int k = 0; k < 4; ++k) {
            if (i_ >= s_.size()) return error("EOF while parsing a string");
            const int d = ascii::hex_digit(s_[i_]);
            if (d < 0) return error_at_peek("invalid escape");
            ++i_;
            out = out * 16 + static_cast<unsigned>(d);
        }
        return true;
    }

    static void append_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool parse_escape(std::string& out) {
        if (i_ >= s_.size()) return error("EOF while parsing a string");
        const char e = s_[i_++];
        switch (e) {
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case '/': out += '/'; return true;
            case 'b': out += '\b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'u': break;
            default: return error("invalid escape");
        }
        unsigned cp = 0;
        if (!read_hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
                return error("unexpected end of hex escape");
            }
            i_ += 2;
            unsigned low = 0;
            if (!read_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return error("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        return true;
    }

    bool parse_string(std::string& out) {
        for (;;) {
            if (i_ >= s_.size()) return error("EOF while parsing a string");
            const char c = s_[i_];
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c == '\\') {
                ++i_;
                if (!parse_escape(out)) return false;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                return error_at_peek("control character (\\u0000-\\u001F) found while parsing a string");
            } else if (static_cast<unsigned char>(c) >= 0x80) {
                // Text from the network may be any bytes; a string that is not
                // UTF-8 would make every later JSON writer throw.
                const std::size_t n = utf8_sequence_length(static_cast<unsigned char>(c));
                if (n == 0 || i_ + n > s_.size() || !utf8::is_valid(s_.substr(i_, n)))
                    return error_at_peek("invalid unicode code point");
                out.append(s_.substr(i_, n));
                i_ += n;
            } else {
                out += c;
                ++i_;
            }
        }
    }

    bool parse_array(Value& v, int depth) {
        v.kind = Value::Kind::Array;
        ++i_;  // '['
        skip_ws();
        if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            return true;
        }
        for (;;) {
            Value item;
            if (!parse_value(item, depth)) return false;
            v.items.push_back(std::move(item));
            skip_ws();
            if (i_ >= s_.size()) return error("EOF while parsing a list");
            if (s_[i_] == ']') {
                ++i_;
                return true;
            }
            if (s_[i_] != ',') return error_at_peek("expected `,` or `]`");
            ++i_;
            skip_ws();
            if (i_ < s_.size() && s_[i_] == ']') return error_at_peek("trailing comma");
        }
    }

    bool parse_object(Value& v, int depth) {
        v.kind = Value::Kind::Object;
        ++i_;  // '{'
        skip_ws();
        if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
            return true;
        }
        for (;;) {
            skip_ws();
            if (i_ >= s_.size()) return error("EOF while parsing an object");
            if (s_[i_] != '"') return error_at_peek(s_[i_] == '}' ? "trailing comma" : "key must be a string");
            ++i_;
            Member m;
            if (!parse_string(m.key)) return false;
            m.key_after = here();
            skip_ws();
            if (i_ >= s_.size()) return error("EOF while parsing an object");
            if (s_[i_] != ':') return error_at_peek("expected `:`");
            ++i_;
            if (!parse_value(m.value, depth)) return false;
            v.members.push_back(std::move(m));
            skip_ws();
            if (i_ >= s_.size()) return error("EOF while parsing an object");
            if (s_[i_] == '}') {
                ++i_;
                return true;
            }
            if (s_[i_] != ',') return error_at_peek("expected `,` or `}`");
            ++i_;
        }
    }
};

std::string float_text(double d) {
    if (!std::isfinite(d)) return fmt::format("{}", d);
    std::string s = fmt::format("{}", d);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

}  // namespace

const Value* Value::find(std::string_view key) const {
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        if (it->key == key) return &it->value;
    }
    return nullptr;
}

std::optional<std::int64_t> Value::int64() const {
    if (kind != Kind::Integer) return std::nullopt;
    if (negative) {
        if (magnitude > std::uint64_t{1} << 63) return std::nullopt;
        return static_cast<std::int64_t>(0 - magnitude);
    }
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

Result<Value, std::string> parse(std::string_view text) { return Parser(text).parse_document(); }

std::string at(std::string_view message, Position where) {
    if (where.line == 0) return std::string(message);
    return fmt::format("{} at line {} column {}", message, where.line, where.column);
}

nlohmann::ordered_json to_plain(const Value& value) {
    switch (value.kind) {
        case Value::Kind::Null: return nullptr;
        case Value::Kind::Boolean: return value.boolean;
        case Value::Kind::Integer:
            if (value.negative) return static_cast<std::int64_t>(0 - value.magnitude);
            return value.magnitude;
        case Value::Kind::Float: return value.number;
        case Value::Kind::String: return value.text;
        case Value::Kind::Array: {
            auto out = nlohmann::ordered_json::array();
            for (const auto& item : value.items) out.push_back(to_plain(item));
            return out;
        }
        case Value::Kind::Object: {
            // Appended to the object's own vector: its operator[] looks every
            // key up among those before it, which is quadratic in their number.
            auto out = nlohmann::ordered_json::object();
            auto& members =
                static_cast<nlohmann::ordered_json::object_t::Container&>(out.get_ref<nlohmann::ordered_json::object_t&>());
            members.reserve(value.members.size());
            std::unordered_map<std::string_view, std::size_t> index;  // key to place in `members`
            for (const auto& m : value.members) {
                const auto [place, added] = index.try_emplace(m.key, members.size());
                if (added) {
                    members.emplace_back(m.key, to_plain(m.value));
                } else {
                    members[place->second].second = to_plain(m.value);  // the last wins, in the first one's place
                }
            }
            return out;
        }
    }
    return nullptr;
}

namespace {

template <typename Json>
bool from_plain_into(const Json& in, Value& out, int depth, std::string& error) {
    using T = nlohmann::detail::value_t;
    switch (in.type()) {
        case T::boolean:
            out.kind = Value::Kind::Boolean;
            out.boolean = in.template get<bool>();
            return true;
        case T::number_integer: {
            const auto i = in.template get<std::int64_t>();
            out.kind = Value::Kind::Integer;
            out.negative = i < 0;
            out.magnitude = i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
            out.number = static_cast<double>(i);
            return true;
        }
        case T::number_unsigned:
            out.kind = Value::Kind::Integer;
            out.magnitude = in.template get<std::uint64_t>();
            out.number = static_cast<double>(out.magnitude);
            return true;
        case T::number_float:
            out.kind = Value::Kind::Float;
            out.number = in.template get<double>();
            return true;
        case T::string:
            out.kind = Value::Kind::String;
            out.text = in.template get_ref<const std::string&>();
            return true;
        case T::array:
        case T::object:
            if (depth >= kMaxDepth) {
                error = "recursion limit exceeded";
                return false;
            }
            if (in.is_array()) {
                out.kind = Value::Kind::Array;
                out.items.resize(in.size());
                std::size_t k = 0;
                for (const auto& item : in) {
                    if (!from_plain_into(item, out.items[k++], depth + 1, error)) return false;
                }
            } else {
                out.kind = Value::Kind::Object;
                out.members.reserve(in.size());
                for (const auto& [key, item] : in.items()) {
                    out.members.push_back(Member{key, {}, {}});
                    if (!from_plain_into(item, out.members.back().value, depth + 1, error)) return false;
                }
            }
            return true;
        case T::null:
        case T::binary:     // no JSON text holds either of these two,
        case T::discarded:  // so they read as nothing
            out.kind = Value::Kind::Null;
            return true;
    }
    return true;
}

template <typename Json>
Result<Value, std::string> from_plain_value(const Json& in) {
    Value out;
    std::string error;
    if (!from_plain_into(in, out, 0, error)) return fail(std::move(error));
    return out;
}

}  // namespace

Result<Value, std::string> from_plain(const nlohmann::ordered_json& value) {
    return from_plain_value(value);
}
Result<Value, std::string> from_plain(const nlohmann::json& value) {
    return from_plain_value(value);
}

void forget_positions(Value& value) {
    value.before = {};
    value.after = {};
    for (auto& item : value.items) forget_positions(item);
    for (auto& m : value.members) {
        m.key_after = {};
        forget_positions(m.value);
    }
}

std::string describe(const Value& value) {
    switch (value.kind) {
        case Value::Kind::Null: return "null";
        case Value::Kind::Boolean: return fmt::format("boolean `{}`", value.boolean);
        case Value::Kind::Integer:
            return fmt::format("integer `{}{}`", value.negative ? "-" : "", value.magnitude);
        case Value::Kind::Float: return fmt::format("floating point `{}`", float_text(value.number));
        case Value::Kind::String: return "string " + base::quoted(value.text);
        case Value::Kind::Array: return "sequence";
        case Value::Kind::Object: return "map";
    }
    return "value";
}

}  // namespace base::json
