#pragma once

#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace tovarn::extended_product_groups
