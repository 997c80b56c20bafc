#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/src/result.hpp"

namespace tovarn::vat_rates {

struct VatRateEntry {
    std::int32_t index = 0;  // 1 to 4
    double percent = 0;      // 25.0 means 25 %
};

// The shop's four VAT rates, addressed by index 1 to 4; a missing file gives the
// Swedish standard rates.
struct VatRates {
    std::vector<VatRateEntry> rates;  // sorted by index after a load

    static constexpr std::size_t kCount = 4;

    static VatRates default_();
    static base::Result<VatRates, std::string> load(const std::filesystem::path& path);

    // The table of a "rates" array as the file and the setup program's page
    // give it: exactly four objects, each with an integer "index" 1 to 4 (no
    // index twice) and a numeric "percent", checked in that order; sorted by
    // index. The message names no file.
    static base::Result<VatRates, std::string> from_rate_array(const nlohmann::ordered_json& rates);

    // Replaces the file atomically with {"rates": [{"index", "percent"}...]}
    // in table order, pretty-printed; a percent is always written with a
    // fraction ("25.0"). The message begins with the path.
    base::Result<void, std::string> save(const std::filesystem::path& path) const;

    // The percent of the first row with this index, as a fraction (25.0 gives 0.25).
    std::optional<double> fraction_for_index(std::int32_t index) const;
    // True when a row's percent is this fraction (0.25 for 25.0): the only
    // rates a product may carry.
    bool has_fraction(double fraction) const;
    // The rows' fractions in table order, as a message lists them: "0.25, 0.12, 0.06, 0".
    std::string fractions_text() const;
};

}  // namespace tovarn::vat_rates
