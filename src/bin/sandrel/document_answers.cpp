#include "src/bin/sandrel/document_answers.hpp"

#include <charconv>

#include <fmt/format.h>

namespace sandrel {

std::optional<std::int64_t> path_number(std::string_view text) {
    const bool plus = text.starts_with('+');
    if (plus) text.remove_prefix(1);
    const std::string_view digits = !plus && text.starts_with('-') ? text.substr(1) : text;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::int64_t number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

std::string not_found_text(tovarn::value_document::ValueDocumentType type, std::int64_t number) {
    return fmt::format("{} {} finns inte", type.display_name(), number);
}

std::string no_longer_valid_text(tovarn::value_document::ValueDocumentType type, std::int64_t number) {
    return fmt::format("{} {} är inte längre giltig", type.display_name(), number);
}

}  // namespace sandrel
