#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/bin/sandrel/answer.hpp"
#include "src/bin/sandrel/bindningar.hpp"
#include "src/data_paths.hpp"
#include "src/item_area_grid.hpp"
#include "src/panel_layout.hpp"

// A new tab of the item area, which gets its own copy of the digit, payment
// and tab keys of the first tab so that the operator has them on every tab.
namespace sandrel::rutnat {

// Copies every tab-0 button bound to a digit, cash, card, Swish or tab-select
// key, with its binding, to the same cell of tab `tab_index`; a button that
// cannot be copied is left out. Gives the number copied.
std::size_t copy_tenkey_to_tab(std::vector<tovarn::panel_layout::PanelWidget>& widgets,
                               std::vector<tovarn::item_area_grid::ItemAreaPlacement>& placements,
                               bindningar::Document& document, std::uint64_t tab_index);

// POST /grid/add_tab: {"label"} appended as a tab; {"ok":true,"tab_index"}.
Answer add_tab(const nlohmann::ordered_json& body, const tovarn::data_paths::DataPaths& paths);

}  // namespace sandrel::rutnat
