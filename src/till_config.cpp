#include "src/till_config.hpp"

#include <utility>

#include "base/src/utf8.hpp"

namespace tovarn::till_config {

base::Result<TillConfig, TillConfigError> TillConfig::new_(std::string company_name,
                                                           std::string organisation_number,
                                                           std::string register_designation) {
    if (base::utf8::is_blank(company_name))
        return base::fail(TillConfigError{"company_name must not be empty"});
    if (base::utf8::is_blank(organisation_number)) {
        return base::fail(TillConfigError{"organisation_number must not be empty"});
    }
    if (base::utf8::is_blank(register_designation)) {
        return base::fail(TillConfigError{"register_designation must not be empty"});
    }
    return TillConfig{std::move(company_name), std::move(organisation_number),
                      std::move(register_designation)};
}

}  // namespace tovarn::till_config
