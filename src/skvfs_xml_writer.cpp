#include "src/skvfs_xml_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "base/src/utf8.hpp"
#include "src/receipt_layout_rows.hpp"

namespace tovarn::skvfs_xml_export {

namespace {

// What a byte of text needs: nothing, an entity, or a closer look (a control
// character, or the lead byte of U+FFFE and U+FFFF).
enum class ByteClass : unsigned char { Plain, Special };

constexpr auto kByteClasses = [] {
    std::array<ByteClass, 256> classes{};
    for (unsigned c = 0; c < 0x20; ++c) classes[c] = ByteClass::Special;
    for (const unsigned char c : {'&', '<', '>', '"', '\'', static_cast<char>(0xEF)})
        classes[static_cast<unsigned char>(c)] = ByteClass::Special;
    return classes;
}();

char* put(char* at, std::string_view bytes) {
    return std::copy(bytes.begin(), bytes.end(), at);
}

// The most that escaping `text` can write: every byte as "&quot;".
std::size_t escaped_bound(std::string_view text) {
    return 6 * text.size();
}

// Writes text that is known to be UTF-8, escaped, and returns its end; runs
// of plain bytes are copied whole.
char* put_escaped_valid(char* at, std::string_view text) {
    std::size_t run = 0;  // where the plain bytes not yet copied begin
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (kByteClasses[c] == ByteClass::Plain) continue;
        at = put(at, text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '&': at = put(at, "&amp;"); break;
            case '<': at = put(at, "&lt;"); break;
            case '>': at = put(at, "&gt;"); break;
            case '"': at = put(at, "&quot;"); break;
            case '\'': at = put(at, "&apos;"); break;
            case '\t':
            case '\n':
            case '\r': *at++ = static_cast<char>(c); break;
            case 0xEF:
                // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
                if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                    (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
                    i += 2;
                    run = i + 1;
                } else {
                    *at++ = static_cast<char>(c);
                }
                break;
            default: break;  // a control character XML does not allow
        }
    }
    return put(at, text.substr(run));
}

bool is_ascii(std::string_view text) {
    unsigned char any = 0;
    for (const char c : text) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

// At most 24 characters: a sign, 20 digits, the point and two öre digits.
char* put_amount(char* at, std::int64_t minor) {
    // The magnitude is taken unsigned, so the smallest 64-bit amount does not overflow.
    const std::uint64_t magnitude = minor < 0 ? 0 - static_cast<std::uint64_t>(minor) : static_cast<std::uint64_t>(minor);
    if (minor < 0) *at++ = '-';
    at = std::to_chars(at, at + 20, magnitude / 100).ptr;
    const auto cents = static_cast<unsigned>(magnitude % 100);
    *at++ = '.';
    *at++ = static_cast<char>('0' + cents / 10);
    *at++ = static_cast<char>('0' + cents % 10);
    return at;
}

constexpr std::size_t kNumberBound = 24;

}  // namespace

// Each element is written into room made for the most it can take, which is
// then cut to what was written: one growth of the text per element rather
// than one per piece.
template <typename Fill>
void XmlWriter::element(std::string_view name, std::size_t content_bound, Fill&& fill) {
    const std::size_t start = out_.size();
    out_.resize(start + 2 * name.size() + sizeof "<utreko:></utreko:>" + content_bound);
    char* at = out_.data() + start;
    at = put(at, "<utreko:");
    at = put(at, name);
    *at++ = '>';
    at = fill(at);
    at = put(at, "</utreko:");
    at = put(at, name);
    *at++ = '>';
    out_.resize(static_cast<std::size_t>(at - out_.data()));
}

void XmlWriter::open(std::string_view name) {
    out_ += "<utreko:";
    out_ += name;
    out_ += '>';
}

void XmlWriter::close(std::string_view name) {
    out_ += "</utreko:";
    out_ += name;
    out_ += '>';
}

void XmlWriter::leaf(std::string_view name, std::string_view text) {
    if (!is_ascii(text) && !base::utf8::is_valid(text)) {
        leaf(name, base::utf8::lossy(text));
        return;
    }
    element(name, escaped_bound(text), [text](char* at) { return put_escaped_valid(at, text); });
}

void XmlWriter::leaf_number(std::string_view name, std::int64_t number) {
    element(name, kNumberBound, [number](char* at) { return std::to_chars(at, at + kNumberBound, number).ptr; });
}

void XmlWriter::leaf_amount(std::string_view name, std::int64_t minor) {
    element(name, kNumberBound, [minor](char* at) { return put_amount(at, minor); });
}

std::string escape_text(std::string_view text) {
    if (!is_ascii(text) && !base::utf8::is_valid(text)) return escape_text(base::utf8::lossy(text));
    std::string out(escaped_bound(text), '\0');
    out.resize(static_cast<std::size_t>(put_escaped_valid(out.data(), text) - out.data()));
    return out;
}

std::string amount_text(std::int64_t minor) {
    std::string out(kNumberBound, '\0');
    out.resize(static_cast<std::size_t>(put_amount(out.data(), minor) - out.data()));
    return out;
}

std::string two_decimals(double value) {
    return fmt::format("{:.2f}", value);
}

std::string pad_or_truncate_17(std::string_view text) {
    constexpr std::size_t kWidth = 17;
    const std::size_t length = base::utf8::length(text);
    if (length >= kWidth) return std::string(base::utf8::prefix(text, kWidth));
    std::string out(text);
    out.append(kWidth - length, ' ');
    return out;
}

std::string ascii_digits(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c >= '0' && c <= '9') out += c;
    }
    return out;
}

std::string swedish_payment_method(std::string_view method_name) {
    return receipt_layout::payment_print_name(method_name);
}

}  // namespace tovarn::skvfs_xml_export
