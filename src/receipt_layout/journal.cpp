#include "src/receipt_layout/journal.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "base/src/utf8.hpp"
#include "src/journal.hpp"
#include "src/receipt_layout_rows.hpp"

namespace tovarn::receipt_layout::journal {
namespace {

void break_line(std::string& out, std::size_t depth) {
    out += '\n';
    out.append(2 * depth, ' ');
}

bool closes(char c) {
    return c == '}' || c == ']';
}

}  // namespace

std::vector<ReceiptRow> journal_event_to_receipt_layout_rows(std::string_view line) {
    std::string text;
    text.reserve(line.size() * 2);
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (in_string) {
            text += c;
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                text += c;
                in_string = true;
                break;
            case ',':
                text += c;
                break_line(text, depth);
                break;
            case ':':
                text += ": ";
                break;
            case '{':
            case '[':
                text += c;
                if (i + 1 < line.size() && closes(line[i + 1])) {
                    text += line[++i];
                } else {
                    ++depth;
                    break_line(text, depth);
                }
                break;
            case '}':
            case ']':
                if (depth > 0) --depth;
                break_line(text, depth);
                text += c;
                break;
            default:
                text += c;
        }
    }

    std::vector<ReceiptRow> rows;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view one = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (one.ends_with('\r')) one.remove_suffix(1);
        rows.emplace_back(text_row_1col("normal", std::string(one), Align::Left));
    }
    return rows;
}

ReceiptLayout build_journal_printout_layout(const std::filesystem::path& journal_dir, std::int64_t first_z,
                                            std::int64_t last_z) {
    ReceiptLayout layout;
    layout.receipt_width = "flexible";
    std::string bytes;
    for (std::int64_t period = first_z; period <= last_z; ++period) {
        if (!::tovarn::journal::read_period_file(journal_dir, period, bytes) || !base::utf8::is_valid(bytes))
            continue;
        ::tovarn::journal::for_each_line(bytes, [&](std::string_view line) {
            if (!::tovarn::journal::parse_line<nlohmann::json>(line)) return;
            for (auto& row : journal_event_to_receipt_layout_rows(line)) layout.rows.push_back(std::move(row));
        });
        if (period == last_z) break;  // last_z may be the largest number there is
    }
    return layout;
}

}  // namespace tovarn::receipt_layout::journal
