#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.hpp"

namespace pellico_test {

// The path of a file in tests/pellico/fixtures/.
inline std::string fixture_path(const std::string& name) {
    return std::string(VEXO_SOURCE_DIR) + "/tests/pellico/fixtures/" + name;
}

// A file in tests/pellico/fixtures/, as it stands.
inline std::string fixture(const std::string& name) { return testing_support::TempDir::read(fixture_path(name)); }

// The receipt layout with a QR code, and the data its QR row carries.
inline const std::string kQrReceipt = fixture_path("qr_receipt.json");
inline std::string fixture_qr_data() {
    const auto layout = nlohmann::json::parse(fixture("qr_receipt.json"));
    for (const auto& row : layout.at("rows"))
        if (row.at("type") == "qr") return row.at("data").get<std::string>();
    return {};
}

// A route's answer to a request it refuses.
inline std::string refusal(const std::string& message) {
    return nlohmann::ordered_json{{"success", false}, {"message", message}}.dump();
}

}  // namespace pellico_test
