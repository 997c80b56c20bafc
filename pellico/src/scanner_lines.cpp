#include "pellico/src/scanner_lines.hpp"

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

}  // namespace pellico::scanner_forward
