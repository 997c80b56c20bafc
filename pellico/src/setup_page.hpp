#pragma once

#include <string_view>

// The printer service's settings page, served at "/setup" behind its password.
// Its script sets every text that comes from the network or a device through
// textContent or value, never as markup.
namespace pellico::setup_page {

extern const std::string_view html;

}  // namespace pellico::setup_page
