#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/src/result.hpp"

namespace tovarn::logic_settings {

struct ProductLookupConfig {
    // "sqlite" for products.db, otherwise the base address of an HTTP register.
    std::string endpoint = "sqlite";

    static ProductLookupConfig default_() { return {}; }
};

struct ValueDocumentsConfig {
    // "sqlite" for values.db, otherwise the base address of the main till's register.
    std::string endpoint = "sqlite";
    std::optional<std::string> key;  // the main till's key, presented to its register

    static ValueDocumentsConfig default_() { return {}; }
};

struct LogicSettingsError {
    std::string message;
};

// The till's switches from logic_settings.json, which is edited by hand and may
// be missing: every key has its default.
struct LogicSettings {
    bool legacy_auto_paper = false;
    std::uint8_t decimal_places = 0;
    ProductLookupConfig product_lookup;
    ValueDocumentsConfig value_documents;
    double key_sound_volume = 0.3;
    bool key_sound_click = true;
    bool key_sound_error = true;
    bool change_fund_carry_over = false;
    // Typed before the subtotal key on an empty receipt, it writes the tax
    // agency's journal export; none: the export cannot be started.
    std::optional<std::uint16_t> service_code;

    static base::Result<LogicSettings, LogicSettingsError> load(const std::filesystem::path& path);
};

}  // namespace tovarn::logic_settings
