#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/src/json_strict.hpp"
#include "base/src/result.hpp"
#include "src/product_group.hpp"
#include "src/vat_rates.hpp"

// The till's product groups from `extended_product_groups.json`.
namespace tovarn::extended_product_groups {

struct ExtendedProductGroupsError {
    std::string message;  // "path: problem"
};

// The groups in file order; a missing file means no groups. One bad group
// fails the whole file.
base::Result<std::vector<product_group::ProductGroup>, ExtendedProductGroupsError> load(
    const std::filesystem::path& path, const vat_rates::VatRates& rates);

// A VAT table row as a group names it, with its fraction.
struct VatRow {
    double fraction;
    std::int32_t index;
};

// The row that a JSON integer names, or none when the table has no such row.
// The index is compared at its full width, so a huge one never wraps onto a
// real row.
std::optional<VatRow> vat_row(const base::json::Value& index, const vat_rates::VatRates& table);

// A JSON integer as written, including those beyond 64 signed bits.
std::string integer_text(const base::json::Value& integer);

// Replaces the file with the groups in list order, each as group_to_file_json
// gives it, pretty-printed; a reader sees the old file or the new one whole.
base::Result<void, ExtendedProductGroupsError> save(const std::filesystem::path& path,
                                                    const std::vector<product_group::ProductGroup>& groups);

// One group as the file keeps it: every field but the VAT fraction, which a
// reader takes from the named row of the VAT table.
nlohmann::ordered_json group_to_file_json(const product_group::ProductGroup& group);

// A group element whose number, name and VAT row are already read: price 0,
// not a service, margin 30.0, discountable and no concept where a key is
// absent or of another type; the number's range is checked last.
base::Result<product_group::ProductGroup, std::string> group_with_defaults(const base::json::Value& element,
                                                                         std::int64_t number, std::string name,
                                                                         double vat_fraction,
                                                                         std::int32_t vat_rate_index);

}  // namespace tovarn::extended_product_groups
