#include "src/item_area_grid.hpp"

#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/src/config_file.hpp"
#include "base/src/file_io.hpp"
#include "base/src/json_record.hpp"
#include "base/src/quoted.hpp"

namespace tovarn::item_area_grid {

std::int32_t grid_scancode(const ItemAreaPlacement& placement) {
    constexpr std::uint32_t kFirst = 5000;
    constexpr std::uint32_t kPerTab = 720;
    constexpr std::uint32_t kPerRow = 20;
    // Unsigned, so that a huge tab index wraps instead of overflowing.
    const std::uint32_t code =
        kFirst + kPerTab * static_cast<std::uint32_t>(placement.tab_index) + kPerRow * placement.y + placement.x;
    return static_cast<std::int32_t>(code);
}

using base::json::Read;
using base::json::Record;
using base::json::Value;

// Found by the record reader through argument-dependent lookup.

Read read_json(const Value& v, ItemAreaPlacement& p) {
    return Record(v, "ItemAreaPlacement")
        .required("button_id", p.button_id)
        .required("tab_index", p.tab_index)
        .required("x", p.x)
        .required("y", p.y)
        .required("width", p.width)
        .required("height", p.height)
        .field("concept_override", p.concept_override)
        .finish();
}

Read read_json(const Value& v, ItemAreaGrid& g) {
    return Record(v, "ItemAreaGrid").required("placements", g.placements).finish();
}

namespace {

base::Unexpected<ItemAreaGridError> placement_error(const ItemAreaPlacement& p, std::string_view fault) {
    return base::fail(ItemAreaGridError{
        fmt::format("placement {} (tab {}) {}", base::quoted(p.button_id), p.tab_index, fault)});
}

base::Result<ItemAreaGrid, ItemAreaGridError> from_parsed(
    const std::filesystem::path& path, const base::Result<Value, base::ConfigFileError>& parsed) {
    if (!parsed) return base::fail(ItemAreaGridError{parsed.error().message});
    ItemAreaGrid grid;
    if (auto r = read_json(*parsed, grid); !r) {
        return base::fail(ItemAreaGridError{base::config_error(path, r.error())});
    }
    if (auto r = grid.validate(); !r) {
        return base::fail(ItemAreaGridError{base::config_error(path, r.error().message)});
    }
    return grid;
}

}  // namespace

base::Result<ItemAreaGrid, ItemAreaGridError> ItemAreaGrid::load(const std::filesystem::path& path) {
    return from_parsed(path, base::read_json_file(path));
}

base::Result<ItemAreaGrid, ItemAreaGridError> ItemAreaGrid::from_text(const std::filesystem::path& path,
                                                                      std::string_view text) {
    return from_parsed(path, base::parse_json_text(path, text));
}

base::Result<void, ItemAreaGridError> ItemAreaGrid::validate() const {
    for (const auto& p : placements) {
        // 64-bit sums: a 32-bit x near its top plus a width cannot wrap into the grid.
        const std::uint64_t right = std::uint64_t{p.x} + p.width;
        const std::uint64_t bottom = std::uint64_t{p.y} + p.height;
        if (p.width == 0 || p.height == 0) return placement_error(p, "has a zero width/height");
        if (right > kColumns) {
            return placement_error(p, fmt::format("extends past the grid's {} columns (x={}, width={})",
                                                  kColumns, p.x, p.width));
        }
        if (bottom > kRows) {
            return placement_error(p, fmt::format("extends past the grid's {} max rows (y={}, height={})",
                                                  kRows, p.y, p.height));
        }
    }
    std::unordered_map<std::uint64_t, std::unordered_set<std::uint32_t>> taken;  // tab -> cells
    for (const auto& p : placements) {
        auto& cells = taken[p.tab_index];
        for (std::uint32_t row = p.y; row < p.y + p.height; ++row) {
            for (std::uint32_t column = p.x; column < p.x + p.width; ++column) {
                if (!cells.insert(row * kColumns + column).second) {
                    return placement_error(
                        p, fmt::format("overlaps another placement at cell ({}, {})", column, row));
                }
            }
        }
    }
    return {};
}

std::string ItemAreaGrid::serialise() const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& p : placements) {
        nlohmann::ordered_json placement{{"button_id", p.button_id}, {"tab_index", p.tab_index},
                                         {"x", p.x},                 {"y", p.y},
                                         {"width", p.width},         {"height", p.height}};
        if (p.concept_override) placement["concept_override"] = *p.concept_override;
        list.push_back(std::move(placement));
    }
    return base::pretty_json(nlohmann::ordered_json{{"placements", std::move(list)}});
}

base::Status ItemAreaGrid::save(const std::filesystem::path& path, const ItemAreaGrid& grid) {
    return base::write_file_atomic(path, grid.serialise());
}

}  // namespace tovarn::item_area_grid
