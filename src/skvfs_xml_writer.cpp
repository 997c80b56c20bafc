#include "src/skvfs_xml_writer.hpp"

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

// Appends text that is known to be UTF-8, escaped; runs of plain bytes are
// copied whole.
void append_escaped_valid(std::string& out, std::string_view text) {
    std::size_t run = 0;  // where the plain bytes not yet copied begin
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (kByteClasses[c] == ByteClass::Plain) continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\t':
            case '\n':
            case '\r': out += static_cast<char>(c); break;
            case 0xEF:
                // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
                if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                    (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
                    i += 2;
                    run = i + 1;
                } else {
                    out += static_cast<char>(c);
                }
                break;
            default: break;  // a control character XML does not allow
        }
    }
    out.append(text.data() + run, text.size() - run);
}

void append_escaped(std::string& out, std::string_view text) {
    if (base::utf8::is_valid(text)) {
        append_escaped_valid(out, text);
    } else {
        append_escaped_valid(out, base::utf8::lossy(text));
    }
}

void append_amount(std::string& out, std::int64_t minor) {
    // The magnitude is taken unsigned, so the smallest 64-bit amount does not overflow.
    const std::uint64_t magnitude = minor < 0 ? 0 - static_cast<std::uint64_t>(minor) : static_cast<std::uint64_t>(minor);
    char digits[24];
    if (minor < 0) out += '-';
    out.append(digits, std::to_chars(digits, digits + sizeof digits, magnitude / 100).ptr);
    const auto cents = static_cast<unsigned>(magnitude % 100);
    out += '.';
    out += static_cast<char>('0' + cents / 10);
    out += static_cast<char>('0' + cents % 10);
}

}  // namespace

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
    open(name);
    append_escaped(out_, text);
    close(name);
}

void XmlWriter::leaf_number(std::string_view name, std::int64_t number) {
    open(name);
    char digits[24];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
    close(name);
}

void XmlWriter::leaf_amount(std::string_view name, std::int64_t minor) {
    open(name);
    append_amount(out_, minor);
    close(name);
}

std::string escape_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text);
    return out;
}

std::string amount_text(std::int64_t minor) {
    std::string out;
    append_amount(out, minor);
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
