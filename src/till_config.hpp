#pragma once

#include <string>

#include "base/src/result.hpp"

namespace tovarn::till_config {

struct TillConfigError {
    std::string message;
};

// Who the till is: made once at start-up from the company information and
// kept unchanged. The texts are stored as given, but none may be blank.
struct TillConfig {
    std::string company_name;
    std::string organisation_number;
    std::string register_designation;

    // Checks the three texts in this order and names the first blank one.
    static base::Result<TillConfig, TillConfigError> new_(std::string company_name,
                                                          std::string organisation_number,
                                                          std::string register_designation);
};

}  // namespace tovarn::till_config
