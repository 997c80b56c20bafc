#pragma once

#include <string>
#include <string_view>

namespace samport {

// The UTF-8 text as Latin-1 bytes, one byte per character: U+0000 to U+00FF
// as the byte of the same value, every other character as '?', since the
// terminal's printer knows no other code page.
std::string latin1(std::string_view text);

}  // namespace samport
