#include "src/vat_rates.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/src/config_file.hpp"
#include "base/src/json_plain.hpp"

namespace tovarn::vat_rates {

VatRates VatRates::default_() { return VatRates{{{1, 25.0}, {2, 12.0}, {3, 6.0}, {4, 0.0}}}; }

std::optional<double> VatRates::fraction_for_index(std::int32_t index) const {
    const auto found = std::find_if(rates.begin(), rates.end(), [&](const auto& e) { return e.index == index; });
    if (found == rates.end()) return std::nullopt;
    return found->percent / 100.0;
}

bool VatRates::has_fraction(double fraction) const {
    // A fraction read back from JSON may differ from percent / 100 in its last bits.
    constexpr double kSameRate = 1e-9;
    return std::any_of(rates.begin(), rates.end(),
                       [&](const auto& e) { return std::abs(e.percent / 100.0 - fraction) < kSameRate; });
}

std::string VatRates::fractions_text() const {
    std::string text;
    for (const auto& e : rates) {
        if (!text.empty()) text += ", ";
        text += fmt::format("{}", e.percent / 100.0);
    }
    return text;
}

base::Result<VatRates, std::string> VatRates::load(const std::filesystem::path& path) {
    auto parsed = base::read_json_file(path);
    if (!parsed) {
        if (parsed.error().not_found) return default_();
        return base::fail(parsed.error().message);
    }
    const base::json::Value* rates = parsed->is_object() ? parsed->find("rates") : nullptr;
    if (rates == nullptr || rates->kind != base::json::Value::Kind::Array) {
        return base::fail(base::config_error(path, "missing or non-array \"rates\""));
    }
    auto table = from_rate_array(base::json::to_plain(*rates));
    if (!table) return base::fail(base::config_error(path, table.error()));
    return table;
}

base::Result<VatRates, std::string> VatRates::from_rate_array(const nlohmann::ordered_json& rates) {
    if (rates.size() != kCount) return base::fail(fmt::format("must have exactly {} rates, got {}", kCount, rates.size()));
    VatRates table;
    for (const auto& element : rates) {
        const auto index_member = element.is_object() ? element.find("index") : element.end();
        const auto index = index_member != element.end() ? base::json::as_i64(*index_member) : std::nullopt;
        if (!index) return base::fail(std::string("each rate needs an integer \"index\""));
        if (*index < 1 || *index > static_cast<std::int64_t>(kCount)) {
            return base::fail(fmt::format("index must be 1-{}, got {}", kCount, *index));
        }
        const auto i = static_cast<std::int32_t>(*index);
        if (std::any_of(table.rates.begin(), table.rates.end(), [&](const auto& e) { return e.index == i; })) {
            return base::fail(fmt::format("duplicate index {}", i));
        }
        const auto percent = element.find("percent");
        if (percent == element.end() || !percent->is_number()) {
            return base::fail(std::string("each rate needs a numeric \"percent\""));
        }
        table.rates.push_back({i, percent->get<double>()});
    }
    std::sort(table.rates.begin(), table.rates.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    return table;
}

base::Result<void, std::string> VatRates::save(const std::filesystem::path& path) const {
    auto list = nlohmann::ordered_json::array();
    // A double, never an integer, so that 25 is written "25.0" as the till's
    // own files have it.
    for (const auto& entry : rates) list.push_back({{"index", entry.index}, {"percent", entry.percent}});
    auto written = base::write_json_file(path, nlohmann::ordered_json{{"rates", std::move(list)}});
    if (!written) return base::fail(std::move(written).error().message);
    return {};
}

}  // namespace tovarn::vat_rates
