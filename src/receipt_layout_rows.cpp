#include "src/receipt_layout_rows.hpp"

#include <fmt/format.h>

namespace tovarn::receipt_layout {
namespace {

// The magnitude goes through an unsigned type so that the most negative
// amount has one too.
std::uint64_t magnitude(std::int64_t value) {
    return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

}  // namespace

std::string format_amount(std::int64_t minor) {
    const std::uint64_t m = magnitude(minor);
    return fmt::format("{}{}:{:02}", minor < 0 ? "-" : "", m / 100, m % 100);
}

std::string format_weight(std::int64_t milli) {
    const std::uint64_t m = magnitude(milli);
    return fmt::format("{}{},{:03} kg", milli < 0 ? "-" : "", m / 1000, m % 1000);
}

TextRow text_row_1col(std::string style, std::string text, Align align) {
    TextRow row;
    row.style = std::move(style);
    row.columns = {std::move(text)};
    row.align = align;
    return row;
}

TextRow text_row_2col(std::string style, double left_stop, double right_stop, Align left_align,
                      Align right_align, std::string left, std::string right) {
    TextRow row;
    row.style = std::move(style);
    row.columns = {std::move(left), std::move(right)};
    row.tabs_percent = {left_stop, right_stop};
    row.alignments = {left_align, right_align};
    return row;
}

std::vector<std::string> split_control_code(std::string_view code) {
    const auto split = code.find(';');
    if (split == std::string_view::npos) return {std::string(code)};
    return {std::string(code.substr(0, split)), std::string(code.substr(split))};
}

}  // namespace tovarn::receipt_layout
