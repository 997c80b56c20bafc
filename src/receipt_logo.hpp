#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/src/result.hpp"
#include "src/receipt_layout.hpp"

namespace tovarn::receipt_logo {

struct ReceiptLogoConfigError {
    std::string message;  // "path: problem"
};

// Whether the sale receipt starts with the shop logo, and how, from
// receipt_logo.json. A missing file means no logo.
struct ReceiptLogoConfig {
    std::string source = "logo";  // an image stored in the printer service
    double width_percent = 40.0;
    bool enabled = false;
    receipt_layout::Align align = receipt_layout::Align::Center;

    static base::Result<ReceiptLogoConfig, ReceiptLogoConfigError> load(const std::filesystem::path& path);
};

// 1 to 32 of a-z, 0-9, '_' and '-': the names the printer service stores
// images under (so never a file name or a path).
bool is_valid_asset_id(std::string_view id);

}  // namespace tovarn::receipt_logo
