#pragma once

#include <filesystem>
#include <string>

#include "base/src/json_strict.hpp"
#include "base/src/result.hpp"

// The registration data of the till's control unit and of the till as a cash
// register, from config/control_unit.json (written by hand). The Z report and
// the journal export print it; the till reads the serial number.
namespace tovarn::control_unit {

struct ControlUnitError {
    std::string message;  // "path: problem"
};

struct ControlUnit {
    std::string model;          // "controlUnit"
    std::string version;        // "ver"
    std::string serial_number;  // "serialno"; empty when the file gives none

    // The file is required, and so are "controlUnit" and "ver"; each may be
    // any JSON value.
    static base::Result<ControlUnit, ControlUnitError> load(const std::filesystem::path& path);
};

// A string's content unchanged; any other value as its compact JSON text
// (12345, 1.5, true, null, [1,2]).
std::string value_to_string(const base::json::Value& value);

}  // namespace tovarn::control_unit
