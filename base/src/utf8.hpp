#pragma once

#include <string>
#include <string_view>

namespace base::utf8 {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid(std::string_view bytes);

// The text with every ill-formed sequence replaced by U+FFFD, so that it can
// always be written as JSON.
std::string lossy(std::string_view bytes);

}  // namespace base::utf8
