#include "base/src/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace base::base64 {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kInvalid = -1;

constexpr std::array<int, 256> make_table() {
    std::array<int, 256> t{};
    for (auto& v : t) v = kInvalid;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    return t;
}
constexpr auto kTable = make_table();

Error invalid_symbol(std::size_t offset, unsigned char byte) {
    return Error{fmt::format("Invalid symbol {}, offset {}.", byte, offset)};
}

}  // namespace

std::string encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(n >> shift) & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        const std::uint32_t n = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

namespace {

// The bytes of `symbols` valid symbols; fails when the unused bits of the
// last one are not zero.
Result<std::string, Error> decode_symbols(std::string_view text, std::size_t symbols) {
    std::string out;
    out.reserve(symbols / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        acc = (acc << 6) | static_cast<std::uint32_t>(kTable[static_cast<unsigned char>(text[i])]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        const std::size_t last = symbols - 1;
        return fail(Error{fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[last]), last)});
    }
    return out;
}

}  // namespace

Result<std::string, Error> decode(std::string_view text) {
    // Symbols before the padding; a padding byte may only follow the second
    // symbol of the last quad, and nothing may follow padding.
    std::size_t symbols = text.size();
    while (symbols > 0 && text[symbols - 1] == '=') --symbols;
    const std::size_t padding = text.size() - symbols;
    for (std::size_t i = 0; i < symbols; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (kTable[byte] == kInvalid) return fail(invalid_symbol(i, byte));
    }
    const std::size_t leftover = symbols % 4;
    if (padding > 0 && (leftover < 2 || padding > 2)) {
        // "=" standing where a symbol must be.
        const std::size_t offset = leftover < 2 ? symbols - leftover + (leftover == 0 ? 0 : 1) : symbols + 2;
        return fail(invalid_symbol(offset < text.size() ? offset : symbols, '='));
    }
    if (leftover == 1) return fail(Error{fmt::format("Invalid input length: {}", symbols)});
    if (leftover != 0 && leftover + padding != 4) return fail(Error{"Invalid padding"});
    if (leftover == 0 && padding != 0) return fail(Error{"Invalid padding"});
    return decode_symbols(text, symbols);
}

Result<std::string, Error> decode_unpadded(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (kTable[byte] == kInvalid) return fail(invalid_symbol(i, byte));
    }
    if (text.size() % 4 == 1) return fail(Error{fmt::format("Invalid input length: {}", text.size())});
    return decode_symbols(text, text.size());
}

}  // namespace base::base64
