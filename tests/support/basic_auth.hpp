#pragma once

#include <string>
#include <string_view>

#include "base/src/base64.hpp"

namespace testing_support {

// The Authorization value of HTTP Basic for "user:password".
inline std::string basic_auth(std::string_view user_and_password) {
    return "Basic " + base::base64::encode(user_and_password);
}

}  // namespace testing_support
