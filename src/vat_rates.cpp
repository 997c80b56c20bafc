#include "src/vat_rates.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/src/config_file.hpp"

namespace tovarn::vat_rates {

using base::json::Value;
using Kind = Value::Kind;

VatRates VatRates::default_() { return VatRates{{{1, 25.0}, {2, 12.0}, {3, 6.0}, {4, 0.0}}}; }

std::optional<double> VatRates::fraction_for_index(std::int32_t index) const {
    const auto found = std::find_if(rates.begin(), rates.end(), [&](const auto& e) { return e.index == index; });
    if (found == rates.end()) return std::nullopt;
    return found->percent / 100.0;
}

base::Result<VatRates, std::string> VatRates::load(const std::filesystem::path& path) {
    auto parsed = base::read_json_file(path);
    if (!parsed) {
        if (parsed.error().not_found) return default_();
        return base::fail(parsed.error().message);
    }
    const auto error = [&](std::string_view message) { return base::fail(base::config_error(path, message)); };

    const Value* rates = parsed->is_object() ? parsed->find("rates") : nullptr;
    if (rates == nullptr || rates->kind != Kind::Array) return error("missing or non-array \"rates\"");
    if (rates->items.size() != kCount) {
        return error(fmt::format("must have exactly {} rates, got {}", kCount, rates->items.size()));
    }
    VatRates table;
    for (const Value& element : rates->items) {
        const Value* index = element.is_object() ? element.find("index") : nullptr;
        if (index == nullptr || index->kind != Kind::Integer || (!index->negative && index->magnitude > INT64_MAX)) {
            return error("each rate needs an integer \"index\"");
        }
        const std::string shown = fmt::format("{}{}", index->negative ? "-" : "", index->magnitude);
        if (index->negative || index->magnitude < 1 || index->magnitude > kCount) {
            return error(fmt::format("index must be 1-{}, got {}", kCount, shown));
        }
        const auto i = static_cast<std::int32_t>(index->magnitude);
        if (std::any_of(table.rates.begin(), table.rates.end(), [&](const auto& e) { return e.index == i; })) {
            return error(fmt::format("duplicate index {}", i));
        }
        const Value* percent = element.find("percent");
        if (percent == nullptr || (percent->kind != Kind::Integer && percent->kind != Kind::Float)) {
            return error("each rate needs a numeric \"percent\"");
        }
        table.rates.push_back({i, percent->number});
    }
    std::sort(table.rates.begin(), table.rates.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    return table;
}

}  // namespace tovarn::vat_rates
