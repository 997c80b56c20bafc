#include "src/journal_compact_line.hpp"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "base/src/utf8.hpp"

namespace tovarn::journal_fields {
namespace {

using Kind = Fields::Value::Kind;

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHigh = 0x8080808080808080;

// The bytes of an 8-byte word, its first byte the lowest, that a text cannot
// simply run on over: the quote, the backslash, control bytes and bytes
// above 0x7F. Each test may flag bytes above one it truly flags, never below,
// so the lowest flagged byte is always a true one.
std::uint64_t text_stops(std::uint64_t word) {
    const auto zero_bytes = [](std::uint64_t x) { return (x - kOnes) & ~x; };
    const std::uint64_t quotes = zero_bytes(word ^ (kOnes * '"'));
    const std::uint64_t backslashes = zero_bytes(word ^ (kOnes * '\\'));
    const std::uint64_t controls = (word - kOnes * 0x20) & ~word;
    return (quotes | backslashes | controls | word) & kHigh;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

class CompactLine {
  public:
    explicit CompactLine(std::string_view line) : line_(line), end_(line.data() + line.size()) {}

    bool read(Fields& fields) {
        const char* p = line_.data();
        if (p == end_ || *p != '{') return false;
        ++p;
        if (p != end_ && *p == '}') return p + 1 == end_;
        for (;;) {
            if (p == end_ || *p != '"') return false;
            const char* key_end = text_end(p + 1);
            if (key_end == nullptr || key_end + 1 == end_ || key_end[1] != ':') return false;
            const std::string_view key(p + 1, static_cast<std::size_t>(key_end - p - 1));
            p = read_value(key_end + 2, fields.add(key));
            if (p == nullptr || p == end_) return false;
            if (*p == '}') return p + 1 == end_;
            if (*p != ',') return false;
            ++p;
        }
    }

  private:
    // The closing quote of the text whose first byte is at `p`; null when the
    // text holds an escape or a control byte, is not UTF-8 or runs off the line.
    const char* text_end(const char* p) {
        for (;;) {
            std::uint64_t stops = 0;
            while (end_ - p >= 8) {
                std::uint64_t word;
                std::memcpy(&word, p, sizeof word);
                stops = text_stops(word);
                if (stops != 0) break;
                p += 8;
            }
            if (stops != 0) {
                p += std::countr_zero(stops) / 8;
            } else {
                while (p != end_ && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\' &&
                       static_cast<unsigned char>(*p) < 0x80)
                    ++p;
                if (p == end_) return nullptr;
            }
            if (*p == '"') return p;
            if (static_cast<unsigned char>(*p) < 0x80 || !utf8_line()) return nullptr;
            ++p;
        }
    }

    // A character beyond ASCII was met: the whole line is checked once. As
    // multi-byte characters hold no ASCII bytes, a line of UTF-8 has only
    // whole characters between its quotes.
    bool utf8_line() {
        if (!utf8_checked_) {
            utf8_valid_ = base::utf8::is_valid(line_);
            utf8_checked_ = true;
        }
        return utf8_valid_;
    }

    const char* read_value(const char* p, Fields::Value& value) {
        if (p == end_) return nullptr;
        const auto literal = [&](std::string_view word) {
            return static_cast<std::size_t>(end_ - p) >= word.size() && std::memcmp(p, word.data(), word.size()) == 0;
        };
        switch (*p) {
            case '"': {
                const char* text_last = text_end(p + 1);
                if (text_last == nullptr) return nullptr;
                value.kind = Kind::Text;
                value.text = std::string_view(p + 1, static_cast<std::size_t>(text_last - p - 1));
                return text_last + 1;
            }
            case 't':
                if (!literal("true")) return nullptr;
                value.kind = Kind::Boolean;
                value.boolean = true;
                return p + 4;
            case 'f':
                if (!literal("false")) return nullptr;
                value.kind = Kind::Boolean;
                return p + 5;
            case 'n':
                if (!literal("null")) return nullptr;
                return p + 4;
            default:
                return read_number(p, value);
        }
    }

    // A number as JSON writes it; an integer is kept as a full parser keeps
    // it (a non-negative one unsigned, -0 as 0), and one beyond 64 bits is
    // left to the full parser.
    const char* read_number(const char* p, Fields::Value& value) const {
        const char* const start = p;
        const bool negative = *p == '-';
        if (negative) ++p;
        const char* const digits = p;
        if (p == end_ || !is_digit(*p)) return nullptr;
        if (*p == '0') {
            ++p;
        } else {
            while (p != end_ && is_digit(*p)) ++p;
        }
        const char* const digits_end = p;
        const char* fraction = nullptr;
        if (p != end_ && *p == '.') {
            fraction = ++p;
            while (p != end_ && is_digit(*p)) ++p;
            if (p == fraction) return nullptr;
        }
        const char* const fraction_end = p;
        bool exponent = false;
        if (p != end_ && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p != end_ && (*p == '+' || *p == '-')) ++p;
            const char* const exponent_digits = p;
            while (p != end_ && is_digit(*p)) ++p;
            if (p == exponent_digits) return nullptr;
            exponent = true;
        }
        if (fraction != nullptr && !exponent && (digits_end - digits) + (fraction_end - fraction) <= 15) {
            // Its digits and the power of ten both fit a double exactly, and
            // division rounds their quotient as a full conversion would.
            constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
            std::uint64_t all_digits = 0;
            for (const char* d = digits; d != fraction_end; ++d) {
                if (d != digits_end) all_digits = all_digits * 10 + static_cast<unsigned>(*d - '0');
            }
            const double quotient = static_cast<double>(all_digits) / kPowers[fraction_end - fraction];
            value.kind = Kind::Float;
            value.floating = negative ? -quotient : quotient;
            return p;
        }
        if (fraction != nullptr || exponent) {
            const auto [last, error] = std::from_chars(start, p, value.floating);
            if (error != std::errc() || last != p) return nullptr;
            value.kind = Kind::Float;
            return p;
        }
        // Nineteen digits always fit 64 bits unsigned.
        if (digits_end - digits > 19) return nullptr;
        std::uint64_t magnitude = 0;
        for (const char* d = digits; d != digits_end; ++d) magnitude = magnitude * 10 + static_cast<unsigned>(*d - '0');
        if (!negative || magnitude == 0) {
            value.kind = Kind::Unsigned;
            value.unsigned_integer = magnitude;
        } else if (magnitude <= std::uint64_t{1} << 63) {
            value.kind = Kind::Signed;
            value.signed_integer = static_cast<std::int64_t>(0 - magnitude);
        } else {
            return nullptr;
        }
        return p;
    }

    std::string_view line_;
    const char* end_;
    bool utf8_checked_ = false;
    bool utf8_valid_ = false;
};

}  // namespace

bool read_compact_line(std::string_view line, Fields& fields) {
    return CompactLine(line).read(fields);
}

}  // namespace tovarn::journal_fields
