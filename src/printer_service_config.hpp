#pragma once

#include <filesystem>
#include <string>

#include "base/src/result.hpp"

namespace tovarn::printer_service_config {

struct PrinterServiceConfigError {
    std::string message;  // "path: problem"
};

// Where the printer service answers, from printer_service.json. Without the
// file the till has no printer service and prints to standard output.
struct PrinterServiceConfig {
    std::string base_url;  // as written: the print client appends its endpoint paths

    static base::Result<PrinterServiceConfig, PrinterServiceConfigError> load(
        const std::filesystem::path& path);
};

}  // namespace tovarn::printer_service_config
