#include "src/bin/sandrel/tab_addition.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>

#include "src/bin/sandrel/editor_files.hpp"
#include "src/bin/sandrel/editor_lock.hpp"
#include "src/bin/sandrel/grid_editor.hpp"

namespace sandrel::rutnat {
namespace {

using Json = nlohmann::ordered_json;
using tovarn::item_area_grid::grid_scancode;
using tovarn::item_area_grid::ItemAreaGrid;
using tovarn::item_area_grid::ItemAreaPlacement;
using tovarn::panel_layout::PanelLayout;
using tovarn::panel_layout::PanelWidget;

constexpr std::array<std::string_view, 5> kTenKeyFunctions{"tenkey_digit", "pay", "pay_card", "pay_swish",
                                                           "tab_select"};

bool is_ten_key(const Json& binding) {
    const auto function = binding.find("function");
    if (function == binding.end() || !function->is_string()) return false;
    const auto& name = function->get_ref<const std::string&>();
    return std::find(kTenKeyFunctions.begin(), kTenKeyFunctions.end(), name) != kTenKeyFunctions.end();
}

}  // namespace

std::size_t copy_tenkey_to_tab(std::vector<PanelWidget>& widgets, std::vector<ItemAreaPlacement>& placements,
                               bindningar::Document& document, std::uint64_t tab_index) {
    // Lookups see the bindings as they were, not the copies being added.
    const Json* found = bindningar::bindings_of(document);
    const bindningar::Document before{{"bindings", found != nullptr ? *found : Json::array()}};
    std::vector<ItemAreaPlacement> first_tab;
    std::copy_if(placements.begin(), placements.end(), std::back_inserter(first_tab),
                 [](const ItemAreaPlacement& p) { return p.tab_index == 0; });

    std::size_t copied = 0;
    for (const auto& placement : first_tab) {
        const Json* binding = bindningar::binding_at(before, grid_scancode(placement));
        if (binding == nullptr || !is_ten_key(*binding)) continue;
        const auto button = std::find_if(widgets.begin(), widgets.end(), [&](const PanelWidget& w) {
            return w.button() != nullptr && w.id() == placement.button_id;
        });
        if (button == widgets.end()) continue;
        const std::string id = grid_button_id(tab_index, placement.x, placement.y);
        if (std::any_of(widgets.begin(), widgets.end(), [&](const PanelWidget& w) { return w.id() == id; }))
            continue;

        ItemAreaPlacement copy = placement;
        copy.button_id = id;
        copy.tab_index = tab_index;
        const std::int32_t scancode = grid_scancode(copy);
        // A plain binding left at the new cell would run instead of the copy.
        bindningar::take_plain_bindings_at(document, scancode);
        set_binding_scancode(document, *binding, scancode);
        const std::string label = button->button()->label;
        widgets.push_back(PanelWidget{PanelWidget::Button{id, label, std::nullopt}});
        placements.push_back(std::move(copy));
        ++copied;
    }
    return copied;
}

Answer add_tab(const Json& body, const tovarn::data_paths::DataPaths& paths) {
    const auto label = body.is_object() ? body.find("label") : body.end();
    if (label == body.end() || !label->is_string()) return error(400, "missing label");

    const std::lock_guard lock(editor_lock);
    auto layout = editor_files::panel_layout(paths.panel_layout_path);
    if (!layout) return error(500, layout.error().message);
    const auto area = std::find_if(layout->widgets.begin(), layout->widgets.end(), [](const PanelWidget& w) {
        return std::holds_alternative<PanelWidget::ItemArea>(w.kind);
    });
    if (area == layout->widgets.end()) return error(500, "panel_layout.json has no ItemArea widget");
    auto& tabs = std::get<PanelWidget::ItemArea>(area->kind).tabs;
    tabs.push_back({label->get<std::string>()});
    const std::uint64_t tab_index = tabs.size() - 1;

    auto grid = editor_files::item_area_grid(paths.item_area_grid_path);
    if (!grid) return error(500, grid.error().message);
    auto document = editor_files::key_bindings(paths.key_bindings_path);
    if (!document) return error(500, document.error().message);
    const std::size_t copied = copy_tenkey_to_tab(layout->widgets, grid->placements, *document, tab_index);

    if (auto valid = layout->validate(); !valid) return error(400, valid.error().message);
    if (auto valid = grid->validate(); !valid) return error(400, valid.error().message);
    std::vector<editor_files::EditedFile> files;
    files.push_back({paths.panel_layout_path, std::move(*layout)});
    if (copied > 0) {
        files.push_back({paths.item_area_grid_path, std::move(*grid)});
        files.push_back({paths.key_bindings_path, std::move(*document)});
    }
    return editor_files::save(std::move(files), Json{{"ok", true}, {"tab_index", tab_index}});
}

}  // namespace sandrel::rutnat
