#include "src/skvfs_xml_writer.hpp"

#include <fmt/format.h>

#include "base/src/utf8.hpp"
#include "src/receipt_layout_rows.hpp"

namespace tovarn::skvfs_xml_export {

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
    out_ += escape_text(text);
    close(name);
}

std::string escape_text(std::string_view text) {
    std::string valid;
    if (!base::utf8::is_valid(text)) {
        valid = base::utf8::lossy(text);
        text = valid;
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
            i += 2;
            continue;
        }
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
                out += static_cast<char>(c);
        }
    }
    return out;
}

std::string amount_text(std::int64_t minor) {
    // The magnitude is taken unsigned, so the smallest 64-bit amount does not overflow.
    const std::uint64_t magnitude = minor < 0 ? 0 - static_cast<std::uint64_t>(minor) : static_cast<std::uint64_t>(minor);
    return fmt::format("{}{}.{:02}", minor < 0 ? "-" : "", magnitude / 100, magnitude % 100);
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
