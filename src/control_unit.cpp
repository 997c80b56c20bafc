#include "src/control_unit.hpp"

#include <fmt/format.h>

#include "base/src/config_file.hpp"
#include "base/src/quoted.hpp"

namespace tovarn::control_unit {

std::string value_to_string(const base::json::Value& value) {
    if (value.kind == base::json::Value::Kind::String) return value.text;
    return base::compact_json(base::json::to_plain(value));
}

base::Result<ControlUnit, ControlUnitError> ControlUnit::load(const std::filesystem::path& path) {
    auto parsed = base::read_json_file(path);
    if (!parsed) return base::fail(ControlUnitError{parsed.error().message});
    // find() sees no keys in a value that is not an object.
    const base::json::Value* model = parsed->find("controlUnit");
    const base::json::Value* version = parsed->find("ver");
    for (const auto& [key, found] : {std::pair{"controlUnit", model}, std::pair{"ver", version}}) {
        if (found == nullptr) {
            return base::fail(ControlUnitError{
                base::config_error(path, fmt::format("missing required key {}", base::quoted(key)))});
        }
    }
    const base::json::Value* serial = parsed->find("serialno");
    return ControlUnit{value_to_string(*model), value_to_string(*version),
                       serial ? value_to_string(*serial) : std::string()};
}

}  // namespace tovarn::control_unit
