#include "src/printer_service_config.hpp"

#include "base/src/config_file.hpp"

namespace tovarn::printer_service_config {

base::Result<PrinterServiceConfig, PrinterServiceConfigError> PrinterServiceConfig::load(
    const std::filesystem::path& path) {
    const auto problem = [&path](std::string_view message) {
        return base::fail(PrinterServiceConfigError{base::config_error(path, message)});
    };
    auto root = base::read_json_file(path);
    if (!root) return base::fail(PrinterServiceConfigError{std::move(root).error().message});
    const auto* service = root->is_object() ? root->find("printer_service") : nullptr;
    if (!service) return problem("missing required key \"printer_service\"");
    const auto* base_url = service->is_object() ? service->find("base_url") : nullptr;
    if (!base_url) return problem("missing required key \"printer_service.base_url\"");
    if (base_url->kind != base::json::Value::Kind::String) {
        return problem("\"printer_service.base_url\" must be a string");
    }
    return PrinterServiceConfig{base_url->text};
}

}  // namespace tovarn::printer_service_config
