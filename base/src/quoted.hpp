#pragma once

#include <string>
#include <string_view>

namespace base {

// A value as messages show it: between double quotes, with `"`, `\` and control
// characters escaped (\n, \t, \r, \0; any other as \u{hex}, e.g. \u{1b}).
std::string quoted(std::string_view text);

}  // namespace base
