#include "src/bin/sandrel/logga.hpp"

#include "src/printer_service_config.hpp"

namespace sandrel::logga {

base::Result<std::string, std::string> printer_base_url(const std::filesystem::path& printer_service_path) {
    auto config = tovarn::printer_service_config::PrinterServiceConfig::load(printer_service_path);
    if (!config) return base::fail("kunde inte läsa skrivartjänstens adress: " + config.error().message);
    return std::move(config->base_url);
}

}  // namespace sandrel::logga
