#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/result.hpp"

namespace tovarn::item_area_grid {

// Every tab of the item area is a grid of this many cells.
inline constexpr std::uint32_t kColumns = 20;
inline constexpr std::uint32_t kRows = 36;

// One button on one tab; it covers the cells x <= column < x + width and
// y <= row < y + height.
struct ItemAreaPlacement {
    std::string button_id;
    std::uint64_t tab_index = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Kept for the setup program; the till makes no use of it.
    std::optional<std::string> concept_override;
};

// The scancode of the button whose placement starts at column x, row y of
// tab t: 5000 + 720 t + 20 y + x, wrapping as a signed 32-bit number (the
// placement's size does not count).
std::int32_t grid_scancode(const ItemAreaPlacement& placement);

struct ItemAreaGridError {
    std::string message;
};

// Where the buttons of the item area sit (item_area_grid.json). A placement's
// grid cell gives it its scancode, so placements must fit the grid and must
// not overlap on a tab.
struct ItemAreaGrid {
    std::vector<ItemAreaPlacement> placements;

    // The file must exist; a fault gives "{path}: {description}".
    static base::Result<ItemAreaGrid, ItemAreaGridError> load(const std::filesystem::path& path);
    // The same for the file's bytes already read.
    static base::Result<ItemAreaGrid, ItemAreaGridError> from_text(const std::filesystem::path& path,
                                                                   std::string_view text);

    // Sizes and bounds of every placement first, then overlaps; the first
    // fault found, without a path.
    base::Result<void, ItemAreaGridError> validate() const;

    // The file's text as the reader takes it back; nothing is checked here.
    std::string serialise() const;

    // The serialised grid, replacing the file atomically; "{path}: {system text}".
    static base::Status save(const std::filesystem::path& path, const ItemAreaGrid& grid);
};

}  // namespace tovarn::item_area_grid
