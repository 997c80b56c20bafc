#pragma once

#include <filesystem>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/src/result.hpp"
#include "src/bin/sandrel/answer.hpp"
#include "src/bin/sandrel/bindningar.hpp"
#include "src/item_area_grid.hpp"
#include "src/panel_layout.hpp"

// The grid editors' three files, each kept in memory with the bytes it was
// read from or written as. A megabyte-sized file then costs an edit a
// comparison with the file on disk instead of a parse; a file changed by
// anyone else differs from the kept bytes and is read again, so an edit never
// starts from a stale copy. Loads give the same values and errors as
// PanelLayout::load, ItemAreaGrid::load and read_key_bindings_json.
namespace sandrel::editor_files {

base::Result<tovarn::panel_layout::PanelLayout, tovarn::panel_layout::PanelLayoutError> panel_layout(
    const std::filesystem::path& path);
base::Result<tovarn::item_area_grid::ItemAreaGrid, tovarn::item_area_grid::ItemAreaGridError> item_area_grid(
    const std::filesystem::path& path);
base::Result<bindningar::Document, base::Error> key_bindings(const std::filesystem::path& path);

// One file of an edit with the value it is written from.
struct EditedFile {
    std::filesystem::path path;
    std::variant<tovarn::panel_layout::PanelLayout, tovarn::item_area_grid::ItemAreaGrid,
                 bindningar::Document>
        value;
};

// The files serialised and written as `saved` does, in the given order (built
// with push_back: a braced list would copy every value); once
// written, each value is kept for the next load of its file.
Answer save(std::vector<EditedFile> files, nlohmann::ordered_json ok = {{"ok", true}});

}  // namespace sandrel::editor_files
