#include "pellico/src/scanner_lines.hpp"

#include <fmt/format.h>

#include "base/src/utf8.hpp"

namespace pellico::scanner_forward {

std::vector<FramedLine> LineFramer::feed(std::string_view bytes) {
    std::vector<FramedLine> lines;
    while (!bytes.empty()) {
        const auto end = bytes.find_first_of("\r\n");
        const auto piece = bytes.substr(0, end);
        if (!dropping_ && pending_.size() + piece.size() > max_line_bytes) {
            lines.push_back({{}, true});
            pending_.clear();
            dropping_ = true;
        }
        if (!dropping_) pending_.append(piece);
        if (end == std::string_view::npos) break;
        if (!dropping_) {
            auto text = std::string(base::utf8::trim(base::utf8::lossy_by_sequence(pending_)));
            if (!text.empty()) lines.push_back({std::move(text), false});
        }
        pending_.clear();
        dropping_ = false;
        bytes.remove_prefix(end + 1);
    }
    return lines;
}

std::string as_logged(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        const auto next = i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0;
        if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += fmt::format("\\u{{{:x}}}", next);
            ++i;
        } else if (byte < 0x20 || byte == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", byte);
        } else if (byte == '\\') {
            out += "\\\\";
        } else {
            out += line[i];
        }
    }
    return out;
}

}  // namespace pellico::scanner_forward
