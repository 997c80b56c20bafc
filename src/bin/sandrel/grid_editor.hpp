#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/bin/sandrel/answer.hpp"
#include "src/bin/sandrel/bindningar.hpp"
#include "src/data_paths.hpp"
#include "src/item_area_grid.hpp"
#include "src/panel_layout.hpp"

// The item-area grid as the setup program edits it: its state for the
// browser, and buttons added, moved and removed with their widgets and
// bindings kept in step.
namespace sandrel::rutnat {

// A button on a product group: its binding runs "vgrp" with the group number.
struct ProductGroupButton {
    std::int64_t number = 0;
    std::string name;
};

// A button on one of the panel functions, with its payload when it has one.
struct FunctionButton {
    std::string function;
    std::optional<nlohmann::ordered_json> payload;
};

using NewButtonKind = std::variant<ProductGroupButton, FunctionButton>;

// tab_index, x and y (required) and width and height (1 when missing or
// unusable) as non-negative JSON integers; nothing when a required one is
// unusable or a coordinate does not fit 32 bits.
std::optional<tovarn::item_area_grid::ItemAreaPlacement> parse_placement_fields(
    const nlohmann::ordered_json& body, const std::string& button_id);

// The placement for the browser: its fields, its grid scancode and its
// concept_override (null when absent).
nlohmann::ordered_json placement_to_json(const tovarn::item_area_grid::ItemAreaPlacement& placement);

// Every placement in file order, each with the label of the widget it names
// when there is one.
nlohmann::ordered_json grid_placements_json(
    const std::vector<tovarn::item_area_grid::ItemAreaPlacement>& placements,
    const tovarn::panel_layout::PanelLayout& layout);

// Appends the binding of a product-group button; a document without a
// bindings array is left alone.
void add_vgrp_binding(bindningar::Document& document, std::int32_t scancode, std::int64_t group_number);

// The binding moved to `scancode`, the key keeping its place, and appended.
void set_binding_scancode(bindningar::Document& document, nlohmann::ordered_json binding,
                          std::int32_t scancode);

// "grid-{tab}-{x}-{y}" of the cell a button is created in.
std::string grid_button_id(std::uint64_t tab_index, std::uint32_t x, std::uint32_t y);

Answer grid_state(const tovarn::data_paths::DataPaths& paths);
Answer add_button(const nlohmann::ordered_json& body, const tovarn::data_paths::DataPaths& paths);
Answer move_button(const nlohmann::ordered_json& body, const tovarn::data_paths::DataPaths& paths);
Answer remove_button(const nlohmann::ordered_json& body, const tovarn::data_paths::DataPaths& paths);

}  // namespace sandrel::rutnat
