#include "src/journal_compact_line.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "base/src/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tovarn::journal_fields {
namespace {

using Kind = Fields::Value::Kind;

// The longest line read here: the places of a line's quotes are kept in a
// table on the stack. Longer lines, rare but for stored layouts, go to the
// full parser.
constexpr std::size_t kLongest = 1024;

// The places of a line's quotes, in order, and whether the line holds a byte
// above 0x7F.
struct Quotes {
    std::uint16_t at[kLongest];
    std::size_t count = 0;
    bool beyond_ascii = false;

    void keep(unsigned found, std::size_t from) {
        for (; found != 0; found &= found - 1)
            at[count++] = static_cast<std::uint16_t>(from + static_cast<std::size_t>(std::countr_zero(found)));
    }
};

// Finds the quotes of a line sixteen bytes at a time; false when the line
// holds a backslash or a control byte, which no compact line has outside an
// escape.
bool find_quotes(std::string_view line, Quotes& quotes) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
    const std::size_t size = line.size();
    unsigned high = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    // Whether the block of 16 at `at` is as a compact line's bytes must be;
    // only the bytes marked in `within` count.
    const auto block = [&](const unsigned char* from, std::size_t at, unsigned within) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        // Signed, so bytes above 0x7F compare below the space too: a block of
        // printable ASCII without a backslash, the usual one, costs one test.
        const auto odd = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(b, space), _mm_cmpeq_epi8(b, backslash))));
        if ((odd & within) != 0) {
            const auto above_ascii = static_cast<unsigned>(_mm_movemask_epi8(b));
            if ((odd & ~above_ascii & within) != 0) return false;
            high |= above_ascii & within;
        }
        quotes.keep(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, quote))) & within, at);
        return true;
    };
    std::size_t at = 0;
    for (; at + 16 <= size; at += 16) {
        if (!block(bytes + at, at, 0xFFFF)) return false;
    }
    if (at < size) {
        const std::size_t left = size - at;
        if (size >= 16) {
            // The last sixteen bytes, of which those already looked at do not count.
            if (!block(bytes + size - 16, size - 16, 0xFFFFu << (16 - left) & 0xFFFF)) return false;
        } else {
            // A line shorter than a block is looked at in a copy, so that nothing past it is read.
            unsigned char copy[16] = {};
            std::memcpy(copy, bytes, size);
            if (!block(copy, 0, (1u << size) - 1)) return false;
        }
    }
#else
    for (std::size_t at = 0; at < size; ++at) {
        if (bytes[at] < 0x20 || bytes[at] == '\\') return false;
        high |= bytes[at] & 0x80;
        if (bytes[at] == '"') quotes.at[quotes.count++] = static_cast<std::uint16_t>(at);
    }
#endif
    quotes.beyond_ascii = high != 0;
    return true;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

class CompactLine {
  public:
    explicit CompactLine(std::string_view line) : line_(line) {}

    // Each member is found from the places of the quotes: a key runs between
    // the next two, and a value that is not a text runs from the key's colon
    // to the comma before the next key, or to the closing brace. So no member
    // waits for the one before it to be read; each place is then checked.
    bool read(Fields& fields) {
        const std::size_t size = line_.size();
        if (size < 2 || size > kLongest || line_.front() != '{' || line_.back() != '}') return false;
        // No escapes nor control bytes, so that each text ends at the next
        // quote; as multi-byte characters hold no ASCII bytes, a line of
        // UTF-8 has only whole characters between its quotes.
        if (!find_quotes(line_, quotes_)) return false;
        if (quotes_.beyond_ascii && !base::utf8::is_valid(line_)) return false;
        if (size == 2) return true;
        const char* const s = line_.data();
        const std::uint16_t* const q = quotes_.at;
        const std::size_t count = quotes_.count;
        std::size_t next = 0;    // the next quote
        std::size_t key_at = 1;  // where the next key's opening quote must stand
        for (;;) {
            if (next + 1 >= count || q[next] != key_at) return false;
            const std::size_t key_end = q[next + 1];
            next += 2;
            // The line ends in a brace, so a closing quote is never its last byte.
            if (s[key_end + 1] != ':') return false;
            Fields::Value& value = fields.add(std::string_view(s + key_at + 1, key_end - key_at - 1));
            const std::size_t value_at = key_end + 2;
            std::size_t value_end;  // the byte after the value
            if (next < count && q[next] == value_at) {
                if (next + 1 >= count) return false;
                value_end = q[next + 1] + std::size_t{1};
                value.kind = Kind::Text;
                value.text = std::string_view(s + value_at + 1, value_end - value_at - 2);
                next += 2;
            } else {
                value_end = next < count ? q[next] - std::size_t{1} : size - 1;
                if (value_end < value_at || !read_scalar(s + value_at, s + value_end, value)) return false;
            }
            if (value_end == size - 1) return next == count;
            if (s[value_end] != ',') return false;
            key_at = value_end + 1;
        }
    }

  private:
    // A number, true, false or null filling [p, end) exactly.
    static bool read_scalar(const char* p, const char* end, Fields::Value& value) {
        const auto size = static_cast<std::size_t>(end - p);
        if (size == 0) return false;
        const auto is = [&](std::string_view word) {
            return size == word.size() && std::memcmp(p, word.data(), size) == 0;
        };
        switch (*p) {
            case 't':
                if (!is("true")) return false;
                value.kind = Kind::Boolean;
                value.boolean = true;
                return true;
            case 'f':
                if (!is("false")) return false;
                value.kind = Kind::Boolean;
                return true;
            case 'n':
                return is("null");
            default:
                return read_number(p, end, value) == end;
        }
    }

    // A number as JSON writes it; an integer is kept as a full parser keeps
    // it (a non-negative one unsigned, -0 as 0), and one beyond 64 bits is
    // left to the full parser.
    static const char* read_number(const char* p, const char* const end, Fields::Value& value) {
        const char* const start = p;
        const bool negative = *p == '-';
        if (negative) ++p;
        const char* const digits = p;
        if (p == end || !is_digit(*p)) return nullptr;
        if (*p == '0') {
            ++p;
        } else {
            while (p != end && is_digit(*p)) ++p;
        }
        const char* const digits_end = p;
        const char* fraction = nullptr;
        if (p != end && *p == '.') {
            fraction = ++p;
            while (p != end && is_digit(*p)) ++p;
            if (p == fraction) return nullptr;
        }
        const char* const fraction_end = p;
        bool exponent = false;
        if (p != end && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p != end && (*p == '+' || *p == '-')) ++p;
            const char* const exponent_digits = p;
            while (p != end && is_digit(*p)) ++p;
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
    Quotes quotes_;
};

}  // namespace

bool read_compact_line(std::string_view line, Fields& fields) {
    return CompactLine(line).read(fields);
}

}  // namespace tovarn::journal_fields
