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

// The longest line read here: the quotes of a line are marked in a table on
// the stack. Longer lines, rare but for stored layouts, go to the full parser.
constexpr std::size_t kLongest = 1024;

// Marks the quotes of a line, 64 bytes to a word, and tells whether the line
// holds a byte above 0x7F. False when it holds a backslash or a control byte,
// which no compact line has outside an escape.
bool mark_quotes(std::string_view line, std::uint64_t* quotes, bool& beyond_ascii) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
    unsigned high = 0;
    for (std::size_t word = 0; word * 64 < line.size(); ++word) {
        const std::size_t first = word * 64;
        const std::size_t stop = std::min(line.size(), first + 64);
        std::uint64_t bits = 0;
        std::size_t at = first;
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i space = _mm_set1_epi8(0x20);
        for (; at + 16 <= stop; at += 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
            // Signed, so bytes above 0x7F compare below the space too.
            const auto below_space = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(block, space)));
            const auto above_ascii = static_cast<unsigned>(_mm_movemask_epi8(block));
            const auto backslashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, backslash)));
            if (((below_space & ~above_ascii) | backslashes) != 0) return false;
            high |= above_ascii;
            bits |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, quote)))}
                    << (at - first);
        }
#endif
        for (; at < stop; ++at) {
            if (bytes[at] < 0x20 || bytes[at] == '\\') return false;
            high |= bytes[at] & 0x80;
            if (bytes[at] == '"') bits |= std::uint64_t{1} << (at - first);
        }
        quotes[word] = bits;
    }
    beyond_ascii = high != 0;
    return true;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

class CompactLine {
  public:
    explicit CompactLine(std::string_view line) : line_(line), end_(line.data() + line.size()) {}

    bool read(Fields& fields) {
        // No escapes nor control bytes, so that each text ends at the next
        // quote; as multi-byte characters hold no ASCII bytes, a line of
        // UTF-8 has only whole characters between its quotes.
        bool beyond_ascii = false;
        if (line_.size() > kLongest || !mark_quotes(line_, quotes_, beyond_ascii)) return false;
        if (beyond_ascii && !base::utf8::is_valid(line_)) return false;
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
    // The closing quote of the text whose first byte is at `p`, or null.
    const char* text_end(const char* p) const {
        const auto from = static_cast<std::size_t>(p - line_.data());
        const std::size_t words = (line_.size() + 63) / 64;
        std::size_t word = from / 64;
        if (word >= words) return nullptr;
        std::uint64_t bits = quotes_[word] & (~std::uint64_t{0} << (from % 64));
        while (bits == 0) {
            if (++word == words) return nullptr;
            bits = quotes_[word];
        }
        return line_.data() + word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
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
    std::uint64_t quotes_[kLongest / 64];  // as far as the line reaches
};

}  // namespace

bool read_compact_line(std::string_view line, Fields& fields) {
    return CompactLine(line).read(fields);
}

}  // namespace tovarn::journal_fields
