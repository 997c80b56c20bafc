#include "base/src/utf8.hpp"

#include <cstddef>

namespace base::utf8 {
namespace {

// What a lead byte asks of the bytes after it: how many bytes the sequence
// has (0 when the byte leads none) and the range of the second byte.
struct Lead {
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
};
Lead lead_of(unsigned char b0) {
    if (b0 < 0x80) return {1};
    if (b0 >= 0xC2 && b0 <= 0xDF) return {2};
    if (b0 == 0xE0) return {3, 0xA0};
    if (b0 == 0xED) return {3, 0x80, 0x9F};  // no UTF-16 surrogates
    if (b0 >= 0xE1 && b0 <= 0xEF) return {3};
    if (b0 == 0xF0) return {4, 0x90};
    if (b0 == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
    if (b0 >= 0xF1 && b0 <= 0xF3) return {4};
    return {};
}

// How many bytes from `pos` fit the sequence their lead byte starts (at
// least 1): all of it when it is well-formed, else its broken start.
std::size_t fitting_length(std::string_view s, std::size_t pos) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const Lead lead = lead_of(at(pos));
    if (lead.len <= 1) return 1;
    if (pos + 1 >= s.size() || at(pos + 1) < lead.lo || at(pos + 1) > lead.hi) return 1;
    std::size_t n = 2;
    while (n < lead.len && pos + n < s.size() && (at(pos + n) & 0xC0) == 0x80) ++n;
    return n;
}

// Length of the well-formed sequence at `pos`, or 0 when it is ill-formed.
std::size_t sequence_length(std::string_view s, std::size_t pos) {
    const std::size_t len = lead_of(static_cast<unsigned char>(s[pos])).len;
    return len != 0 && fitting_length(s, pos) == len ? len : 0;
}

// Code point and length of the well-formed sequence at `pos` (assumed valid).
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t len) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (len == 1) return at(pos);
    char32_t cp = at(pos) & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (at(pos + i) & 0x3F);
    return cp;
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Where the first `count` characters of the text end, and how many there are.
struct Prefix {
    std::size_t bytes = 0;
    std::size_t characters = 0;
};
Prefix prefix_end(std::string_view s, std::size_t count) {
    Prefix at;
    while (at.bytes < s.size() && at.characters < count) {
        const std::size_t len = sequence_length(s, at.bytes);
        at.bytes += len == 0 ? 1 : len;
        ++at.characters;
    }
    return at;
}

// The bytes with U+FFFD for each broken byte, or for each broken sequence.
std::string replace_broken(std::string_view bytes, bool by_sequence) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t len = sequence_length(bytes, pos);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            pos += by_sequence ? fitting_length(bytes, pos) : 1;
        } else {
            out.append(bytes.substr(pos, len));
            pos += len;
        }
    }
    return out;
}

}  // namespace

std::string_view trim(std::string_view text) {
    return trim_end(trim_start(text));
}

std::string_view trim_start(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t len = sequence_length(text, start);
        if (len == 0 || !is_white_space(decode_at(text, start, len))) break;
        start += len;
    }
    return text.substr(start);
}

std::string_view trim_end(std::string_view text) {
    // An ASCII byte is a character of its own even after a broken sequence,
    // so a text ending in one that is not white space has nothing to trim;
    // most do (a journal line ends in "}"), and they are not decoded at all.
    if (!text.empty() && static_cast<unsigned char>(text.back()) < 0x80 &&
        !is_white_space(static_cast<char32_t>(text.back())))
        return text;
    // Forward, remembering where the last character that is not white space
    // ends: UTF-8 cannot be decoded backwards without re-checking each sequence.
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t len = sequence_length(text, pos);
        const std::size_t step = len == 0 ? 1 : len;
        if (len == 0 || !is_white_space(decode_at(text, pos, len))) end = pos + step;
        pos += step;
    }
    return text.substr(0, end);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t word_start = text.size();  // none open
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t len = sequence_length(text, pos);
        const std::size_t step = len == 0 ? 1 : len;
        const bool white = len != 0 && is_white_space(decode_at(text, pos, len));
        if (white && word_start < pos) {
            words.push_back(text.substr(word_start, pos - word_start));
            word_start = text.size();
        } else if (!white && word_start == text.size()) {
            word_start = pos;
        }
        pos += step;
    }
    if (word_start < text.size()) words.push_back(text.substr(word_start));
    return words;
}

bool is_valid(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t len = sequence_length(bytes, pos);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

std::string lossy(std::string_view bytes) {
    return replace_broken(bytes, false);
}

std::string lossy_by_sequence(std::string_view bytes) {
    return replace_broken(bytes, true);
}

std::string from_latin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

std::u32string code_points(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t len = sequence_length(text, pos);
        out.push_back(len == 0 ? U'\uFFFD' : decode_at(text, pos, len));
        pos += len == 0 ? 1 : len;
    }
    return out;
}

std::size_t length(std::string_view text) {
    return prefix_end(text, text.size()).characters;
}

std::string_view prefix(std::string_view text, std::size_t count) {
    return text.substr(0, prefix_end(text, count).bytes);
}

}  // namespace base::utf8
