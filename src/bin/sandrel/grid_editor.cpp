#include "src/bin/sandrel/grid_editor.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "base/src/json_plain.hpp"
#include "base/src/quoted.hpp"
#include "src/bin/sandrel/editor_files.hpp"
#include "src/bin/sandrel/editor_lock.hpp"
#include "src/extended_product_groups.hpp"
#include "src/function_concepts.hpp"
#include "src/key_bindings.hpp"
#include "src/vat_rates.hpp"

namespace sandrel::rutnat {
namespace {

using Json = nlohmann::ordered_json;
using tovarn::data_paths::DataPaths;
using tovarn::item_area_grid::grid_scancode;
using tovarn::item_area_grid::ItemAreaGrid;
using tovarn::item_area_grid::ItemAreaPlacement;
using tovarn::panel_layout::PanelLayout;
using tovarn::panel_layout::PanelWidget;

constexpr std::string_view kBadPlacement = "missing/invalid tab_index, x, y, width or height";
constexpr std::string_view kNoItemArea = "panel_layout.json has no ItemArea widget";

// A JSON integer without sign, fraction or exponent, or nothing.
std::optional<std::uint64_t> non_negative(const Json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    const auto value = it->get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

bool fits_32(std::uint64_t value) {
    return value <= std::numeric_limits<std::uint32_t>::max();
}

std::optional<std::string> text_member(const Json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string no_placement(const std::string& id) {
    return "no placement for button_id " + base::quoted(id);
}

// The kind of button the body asks for, or the answer refusing it.
base::Result<NewButtonKind, Answer> button_kind(const Json& body, const DataPaths& paths) {
    if (const auto it = body.find("group_number"); it != body.end()) {
        if (const auto number = base::json::as_i64(*it)) {
            const auto rates = tovarn::vat_rates::VatRates::load(paths.vat_rates_path);
            if (!rates) return base::fail(error(500, rates.error()));
            const auto groups =
                tovarn::extended_product_groups::load(paths.extended_product_groups_path, *rates);
            if (!groups) return base::fail(error(500, groups.error().message));
            for (const auto& group : *groups) {
                if (group.number == *number) return NewButtonKind{ProductGroupButton{*number, group.name}};
            }
            return base::fail(error(400, fmt::format("no product group with number {}", *number)));
        }
    }
    const auto function = text_member(body, "function");
    if (!function) return base::fail(error(400, "missing group_number or function"));
    if (tovarn::function_concepts::find_panel_function(*function) == nullptr) {
        return base::fail(error(400, "unknown function " + base::quoted(*function)));
    }
    FunctionButton button{*function, std::nullopt};
    if (const auto it = body.find("payload"); it != body.end() && !it->is_null()) {
        if (auto valid = tovarn::key_bindings::validate_payload(*it); !valid) {
            return base::fail(error(400, "ogiltigt värde: " + valid.error().message));
        }
        button.payload = *it;
    }
    return NewButtonKind{std::move(button)};
}

std::string button_label(const NewButtonKind& kind) {
    if (const auto* group = std::get_if<ProductGroupButton>(&kind)) return group->name;
    const auto& function = std::get<FunctionButton>(kind).function;
    return std::string(tovarn::function_concepts::default_button_label(function).value_or(function));
}

// The placement a move or a remove is about, by its button id.
std::vector<ItemAreaPlacement>::iterator placement_of(ItemAreaGrid& grid, const std::string& id) {
    return std::find_if(grid.placements.begin(), grid.placements.end(),
                        [&](const ItemAreaPlacement& p) { return p.button_id == id; });
}

}  // namespace

std::string grid_button_id(std::uint64_t tab_index, std::uint32_t x, std::uint32_t y) {
    return fmt::format("grid-{}-{}-{}", tab_index, x, y);
}

std::optional<ItemAreaPlacement> parse_placement_fields(const Json& body, const std::string& button_id) {
    if (!body.is_object()) return std::nullopt;
    const auto tab_index = non_negative(body, "tab_index");
    const auto x = non_negative(body, "x");
    const auto y = non_negative(body, "y");
    if (!tab_index || !x || !y) return std::nullopt;
    const auto width = non_negative(body, "width").value_or(1);
    const auto height = non_negative(body, "height").value_or(1);
    // A coordinate cut to its low 32 bits would land the button on another cell.
    if (!fits_32(*x) || !fits_32(*y) || !fits_32(width) || !fits_32(height)) return std::nullopt;
    return ItemAreaPlacement{button_id,
                             *tab_index,
                             static_cast<std::uint32_t>(*x),
                             static_cast<std::uint32_t>(*y),
                             static_cast<std::uint32_t>(width),
                             static_cast<std::uint32_t>(height),
                             std::nullopt};
}

Json placement_to_json(const ItemAreaPlacement& placement) {
    return Json{
        {"button_id", placement.button_id},
        {"tab_index", placement.tab_index},
        {"x", placement.x},
        {"y", placement.y},
        {"width", placement.width},
        {"height", placement.height},
        {"scancode", grid_scancode(placement)},
        {"concept_override", placement.concept_override ? Json(*placement.concept_override) : Json(nullptr)}};
}

Json grid_placements_json(const std::vector<ItemAreaPlacement>& placements, const PanelLayout& layout) {
    Json list = Json::array();
    for (const auto& placement : placements) {
        Json object = placement_to_json(placement);
        const auto widget = std::find_if(layout.widgets.begin(), layout.widgets.end(),
                                         [&](const PanelWidget& w) { return w.id() == placement.button_id; });
        if (widget != layout.widgets.end()) object["label"] = bindningar::widget_label(*widget);
        list.push_back(std::move(object));
    }
    return list;
}

void add_vgrp_binding(bindningar::Document& document, std::int32_t scancode, std::int64_t group_number) {
    Json* bindings = bindningar::bindings_of(document);
    if (bindings == nullptr) return;
    bindings->push_back(Json{{"scancode", scancode},
                       {"modifiers", Json::array()},
                       {"caps_lock", false},
                       {"function", "vgrp"},
                       {"payload", Json{{"literal", group_number}}}});
}

void set_binding_scancode(bindningar::Document& document, Json binding, std::int32_t scancode) {
    Json* bindings = bindningar::bindings_of(document);
    if (bindings == nullptr) return;
    binding["scancode"] = scancode;
    bindings->push_back(std::move(binding));
}

Answer grid_state(const DataPaths& paths) {
    const auto layout = editor_files::panel_layout(paths.panel_layout_path);
    if (!layout) return error(500, layout.error().message);
    const auto grid = editor_files::item_area_grid(paths.item_area_grid_path);
    if (!grid) return error(500, grid.error().message);
    const auto document = editor_files::key_bindings(paths.key_bindings_path);
    if (!document) return error(500, document.error().message);
    const auto* item_area = layout->item_area();
    if (item_area == nullptr) return error(500, std::string(kNoItemArea));

    Json tabs = Json::array();
    for (const auto& tab : item_area->tabs) tabs.push_back(Json{{"label", tab.label}});
    Json groups = Json::object();
    Json functions = Json::object();
    Json payloads = Json::object();
    Json faces = Json::object();
    if (const Json* bindings = bindningar::bindings_of(*document)) {
        for (const auto& binding : *bindings) {
            if (!binding.is_object() || !binding.contains("scancode")) continue;
            const auto scancode = base::json::as_i64(binding["scancode"]);
            if (!scancode || *scancode <= 4999) continue;
            const std::string key = std::to_string(*scancode);
            payloads[key] = binding.value("payload", Json(nullptr));
            if (binding.contains("label") || binding.contains("image") || binding.contains("concept")) {
                faces[key] = Json{{"label", binding.value("label", Json(nullptr))},
                                  {"image", binding.value("image", Json(nullptr))},
                                  {"concept", binding.value("concept", Json(nullptr))}};
            }
            const auto function = binding.find("function");
            if (function == binding.end() || !function->is_string()) continue;
            const auto payload = binding.find("payload");
            std::optional<std::int64_t> literal;
            if (payload != binding.end() && payload->is_object() && payload->contains("literal")) {
                literal = base::json::as_i64((*payload)["literal"]);
            }
            if (*function == "vgrp" && literal) {
                groups[key] = *literal;
            } else {
                functions[key] = *function;
            }
        }
    }
    return {200, Json{{"tabs", std::move(tabs)},
                      {"placements", grid_placements_json(grid->placements, *layout)},
                      {"bindings", std::move(groups)},
                      {"function_bindings", std::move(functions)},
                      {"payloads", std::move(payloads)},
                      {"faces", std::move(faces)}}};
}

Answer add_button(const Json& body, const DataPaths& paths) {
    if (!body.is_object()) return error(400, "missing group_number or function");
    const std::lock_guard lock(editor_lock);
    auto kind = button_kind(body, paths);
    if (!kind) return std::move(kind).error();
    auto placement = parse_placement_fields(body, "");
    if (!placement) return error(400, std::string(kBadPlacement));
    placement->button_id = grid_button_id(placement->tab_index, placement->x, placement->y);
    const std::string& id = placement->button_id;

    auto layout = editor_files::panel_layout(paths.panel_layout_path);
    if (!layout) return error(500, layout.error().message);
    if (std::any_of(layout->widgets.begin(), layout->widgets.end(),
                    [&](const PanelWidget& w) { return w.id() == id; })) {
        return error(400, "button id " + base::quoted(id) + " already exists (pick a different cell)");
    }
    const auto* item_area = layout->item_area();
    if (item_area == nullptr || placement->tab_index >= item_area->tabs.size()) {
        return error(400, fmt::format("no tab at index {}", placement->tab_index));
    }
    layout->widgets.push_back(PanelWidget{PanelWidget::Button{id, button_label(*kind), std::nullopt}});

    auto grid = editor_files::item_area_grid(paths.item_area_grid_path);
    if (!grid) return error(500, grid.error().message);
    grid->placements.push_back(*placement);
    if (auto valid = grid->validate(); !valid) return error(400, valid.error().message);

    auto document = editor_files::key_bindings(paths.key_bindings_path);
    if (!document) return error(500, document.error().message);
    const std::int32_t scancode = grid_scancode(*placement);
    // A plain binding left over at this cell would run instead of the new one.
    bindningar::take_plain_bindings_at(*document, scancode);
    if (const auto* group = std::get_if<ProductGroupButton>(&*kind)) {
        add_vgrp_binding(*document, scancode, group->number);
    } else {
        const auto& function = std::get<FunctionButton>(*kind);
        bindningar::add_function_binding(*document, scancode, function.function, function.payload);
    }
    std::vector<editor_files::EditedFile> files;
    files.push_back({paths.panel_layout_path, std::move(*layout)});
    files.push_back({paths.item_area_grid_path, std::move(*grid)});
    files.push_back({paths.key_bindings_path, std::move(*document)});
    return editor_files::save(std::move(files), Json{{"ok", true}, {"button_id", id}});
}

Answer move_button(const Json& body, const DataPaths& paths) {
    const auto id = body.is_object() ? text_member(body, "button_id") : std::nullopt;
    if (!id) return error(400, "missing button_id");
    auto placement = parse_placement_fields(body, *id);
    if (!placement) return error(400, std::string(kBadPlacement));

    const std::lock_guard lock(editor_lock);
    auto grid = editor_files::item_area_grid(paths.item_area_grid_path);
    if (!grid) return error(500, grid.error().message);
    const auto old = placement_of(*grid, *id);
    if (old == grid->placements.end()) return error(404, no_placement(*id));
    const std::int32_t old_scancode = grid_scancode(*old);
    const bool tab_changed = old->tab_index != placement->tab_index;
    placement->concept_override = old->concept_override;
    *old = *placement;
    if (auto valid = grid->validate(); !valid) return error(400, valid.error().message);

    if (tab_changed) {
        const auto layout = editor_files::panel_layout(paths.panel_layout_path);
        if (!layout) return error(500, layout.error().message);
        const auto* item_area = layout->item_area();
        if (item_area == nullptr) return error(500, std::string(kNoItemArea));
        if (placement->tab_index >= item_area->tabs.size()) {
            return error(400, fmt::format("no tab at index {}", placement->tab_index));
        }
    }

    auto document = editor_files::key_bindings(paths.key_bindings_path);
    if (!document) return error(500, document.error().message);
    if (auto binding = bindningar::take_binding_at(*document, old_scancode)) {
        const std::int32_t scancode = grid_scancode(*placement);
        bindningar::take_plain_bindings_at(*document, scancode);
        set_binding_scancode(*document, std::move(*binding), scancode);
    }
    std::vector<editor_files::EditedFile> files;
    files.push_back({paths.item_area_grid_path, std::move(*grid)});
    files.push_back({paths.key_bindings_path, std::move(*document)});
    return editor_files::save(std::move(files));
}

Answer remove_button(const Json& body, const DataPaths& paths) {
    const auto id = body.is_object() ? text_member(body, "button_id") : std::nullopt;
    if (!id) return error(400, "missing button_id");

    const std::lock_guard lock(editor_lock);
    auto grid = editor_files::item_area_grid(paths.item_area_grid_path);
    if (!grid) return error(500, grid.error().message);
    const auto found = placement_of(*grid, *id);
    if (found == grid->placements.end()) return error(404, no_placement(*id));
    const std::int32_t scancode = grid_scancode(*found);
    grid->placements.erase(found);

    std::vector<editor_files::EditedFile> files;
    // A button placed on another tab too keeps its widget: without it the
    // other placement would name nothing and the till would not start.
    if (placement_of(*grid, *id) == grid->placements.end()) {
        auto layout = editor_files::panel_layout(paths.panel_layout_path);
        if (!layout) return error(500, layout.error().message);
        std::erase_if(layout->widgets, [&](const PanelWidget& w) { return w.id() == *id; });
        if (auto valid = layout->validate(); !valid) return error(400, valid.error().message);
        files.push_back({paths.panel_layout_path, std::move(*layout)});
    }

    auto document = editor_files::key_bindings(paths.key_bindings_path);
    if (!document) return error(500, document.error().message);
    bindningar::take_binding_at(*document, scancode);
    files.push_back({paths.item_area_grid_path, std::move(*grid)});
    files.push_back({paths.key_bindings_path, std::move(*document)});
    return editor_files::save(std::move(files));
}

}  // namespace sandrel::rutnat
