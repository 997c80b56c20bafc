#pragma once

#include <filesystem>
#include <string>

#include "base/src/result.hpp"

namespace sandrel::logga {

// The printer service's base URL from printer_service.json, or "kunde inte
// läsa skrivartjänstens adress: " and the loader's message.
base::Result<std::string, std::string> printer_base_url(const std::filesystem::path& printer_service_path);

}  // namespace sandrel::logga
