#pragma once

#include <string_view>

// The print server's API page, served at "/".
namespace pellico::docs_page {

extern const std::string_view html;

}  // namespace pellico::docs_page
