#include "src/bin/sandrel/panel.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/src/file_io.hpp"
#include "base/src/quoted.hpp"
#include "src/bin/sandrel/answer.hpp"
#include "src/bin/sandrel/bindningar.hpp"
#include "src/bin/sandrel/body_bounds.hpp"
#include "src/bin/sandrel/editor_lock.hpp"
#include "src/function_concepts.hpp"
#include "src/item_area_grid.hpp"
#include "src/key_bindings.hpp"
#include "src/panel_layout.hpp"
#include "src/panel_position.hpp"

namespace sandrel::panel {
namespace {

namespace http_util = tovarn::http_util;
using Json = nlohmann::ordered_json;
using tovarn::data_paths::DataPaths;
using tovarn::function_concepts::FunctionConcepts;
using tovarn::function_concepts::PANEL_FUNCTIONS;
using tovarn::item_area_grid::ItemAreaGrid;
using tovarn::panel_layout::PanelLayout;
using tovarn::panel_layout::PanelWidget;
using tovarn::panel_position::PanelPositions;


// The member when it is a string, or nothing (also for a body that is no object).
std::optional<std::string> string_member(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

Json member_or_null(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : *it;
}

Json functions() {
    Json list = Json::array();
    for (const auto& row : PANEL_FUNCTIONS) {
        list.push_back(Json{{"function", row.function}, {"label", row.label}, {"button_label", row.button_label}});
    }
    return Json{{"functions", std::move(list)}};
}

// A label that a function gave the key, or its id, rather than a text of the user's own.
bool is_default_label(const std::string& label, const std::string& id) {
    if (label == id) return true;
    for (const auto& row : PANEL_FUNCTIONS) {
        if (label == row.label || label == row.button_label) return true;
    }
    return false;
}

// The layout and the index of the widget an edit is about, or the answer that ends the edit.
base::Result<std::pair<PanelLayout, std::size_t>, Answer> layout_with(const std::string& id, const DataPaths& paths) {
    auto layout = PanelLayout::load(paths.panel_layout_path);
    if (!layout) return base::fail(error(500, layout.error().message));
    for (std::size_t i = 0; i < layout->widgets.size(); ++i) {
        if (layout->widgets[i].id() == id) return std::pair{std::move(layout).value(), i};
    }
    return base::fail(error(404, "no widget with id " + base::quoted(id)));
}

std::string not_a_key(const std::string& id) { return base::quoted(id) + " is not a button or placeholder"; }

std::string no_fixed_position(const std::string& id) { return base::quoted(id) + " has no fixed position scancode"; }

Answer panel_state(const DataPaths& paths) {
    const auto layout = PanelLayout::load(paths.panel_layout_path);
    if (!layout) return error(500, layout.error().message);
    const auto positions = PanelPositions::load(paths.panel_positions_path);
    if (!positions) return error(500, positions.error().message);
    const auto concepts = FunctionConcepts::load(paths.function_concepts_path);
    if (!concepts) return error(500, concepts.error().message);
    const auto document = bindningar::read_key_bindings_json(paths.key_bindings_path);
    if (!document) return error(500, document.error().message);
    const auto grid = ItemAreaGrid::load(paths.item_area_grid_path);
    if (!grid) return error(500, grid.error().message);

    const auto on_grid = PanelLayout::referenced_button_ids(grid->placements);
    Json list = Json::array();
    for (const auto& widget : layout->widgets) {
        const std::string& id = widget.id();
        if (on_grid.contains(id)) continue;
        const auto scancode = tovarn::panel_position::derived_scancode(id);
        if (!scancode) continue;
        const bool is_button = widget.button() != nullptr;
        if (!is_button && !std::holds_alternative<PanelWidget::Placeholder>(widget.kind)) continue;

        const auto* entry = positions->find(id);
        // What the key does when pressed: its binding without modifiers.
        const Json* binding = bindningar::plain_binding_at(*document, *scancode);
        const auto function = binding ? string_member(*binding, "function") : std::nullopt;
        std::optional<std::string> of_entry = entry ? entry->concept_ : std::nullopt;
        std::optional<std::string> of_function;
        if (function) {
            if (const auto c = concepts->concept_for(*function)) of_function = std::string(*c);
        }
        const auto& concept_ = is_button ? (of_entry ? of_entry : of_function) : (of_function ? of_function : of_entry);
        list.push_back(Json{
            {"id", id},
            {"label", bindningar::widget_label(widget)},
            {"position", entry ? Json(entry->position) : Json(nullptr)},
            {"scancode", *scancode},
            {"current", binding ? Json{{"function", member_or_null(*binding, "function")},
                                       {"payload", member_or_null(*binding, "payload")}}
                                : Json(nullptr)},
            {"concept", concept_ ? Json(*concept_) : Json(nullptr)},
        });
    }
    return {200, Json{{"positions", std::move(list)}}};
}

Answer assign(const Json& body, const DataPaths& paths) {
    const auto id = string_member(body, "id");
    if (!id) return error(400, "missing id");
    const auto function = string_member(body, "function");
    if (!function) return error(400, "missing function");
    const auto* row = tovarn::function_concepts::find_panel_function(*function);
    if (row == nullptr) return error(400, "unknown function " + base::quoted(*function));
    const auto scancode = tovarn::panel_position::derived_scancode(*id);
    if (!scancode) return error(400, no_fixed_position(*id));

    const std::lock_guard lock(editor_lock);
    auto found = layout_with(*id, paths);
    if (!found) return std::move(found).error();
    auto& [layout, index] = *found;
    PanelWidget* widget = &layout.widgets[index];
    bool became_button = false;
    if (auto* button = std::get_if<PanelWidget::Button>(&widget->kind)) {
        if (is_default_label(button->label, *id)) button->label = row->button_label;
    } else if (std::holds_alternative<PanelWidget::Placeholder>(widget->kind)) {
        widget->kind = PanelWidget::Button{*id, std::string(row->button_label), *scancode};
        became_button = true;
    } else {
        return error(400, not_a_key(*id));
    }
    if (auto valid = layout.validate(); !valid) return error(400, valid.error().message);

    auto positions = PanelPositions::load(paths.panel_positions_path);
    if (!positions) return error(500, positions.error().message);
    bool positions_changed = false;
    // A key that just got its function takes the function's concept from now on.
    if (auto* entry = positions->find(*id); became_button && entry != nullptr && entry->concept_) {
        entry->concept_.reset();
        positions_changed = true;
    }

    auto document = bindningar::read_key_bindings_json(paths.key_bindings_path);
    if (!document) return error(500, document.error().message);
    std::optional<Json> payload;
    if (body.contains("payload") && !body["payload"].is_null()) {
        if (auto valid = tovarn::key_bindings::validate_payload(body["payload"]); !valid) {
            return error(400, "ogiltigt värde: " + valid.error().message);
        }
        payload = body["payload"];
    }
    // Every plain binding goes, not just the first: the till runs the first
    // that matches, so one left behind would keep the key's old function.
    bindningar::take_plain_bindings_at(*document, *scancode);
    bindningar::add_function_binding(*document, *scancode, *function, payload);

    std::vector<base::StagedFile> files{{paths.panel_layout_path, layout.serialise()}};
    if (positions_changed) files.push_back({paths.panel_positions_path, positions->serialise()});
    files.push_back({paths.key_bindings_path, bindningar::key_bindings_text(*document)});
    return saved(files);
}

Answer unassign(const Json& body, const DataPaths& paths) {
    const auto id = string_member(body, "id");
    if (!id) return error(400, "missing id");
    const auto scancode = tovarn::panel_position::derived_scancode(*id);
    if (!scancode) return error(400, no_fixed_position(*id));

    const std::lock_guard lock(editor_lock);
    auto found = layout_with(*id, paths);
    if (!found) return std::move(found).error();
    auto& [layout, index] = *found;
    PanelWidget* widget = &layout.widgets[index];
    if (widget->button() != nullptr) {
        widget->kind = PanelWidget::Placeholder{*id};
    } else if (!std::holds_alternative<PanelWidget::Placeholder>(widget->kind)) {
        return error(400, not_a_key(*id));
    }
    if (auto valid = layout.validate(); !valid) return error(400, valid.error().message);

    auto document = bindningar::read_key_bindings_json(paths.key_bindings_path);
    if (!document) return error(500, document.error().message);
    bindningar::take_plain_bindings_at(*document, *scancode);

    const std::vector<base::StagedFile> files{{paths.panel_layout_path, layout.serialise()},
                                              {paths.key_bindings_path, bindningar::key_bindings_text(*document)}};
    return saved(files);
}

}  // namespace

bool route(const tovarn::tcp::Socket& connection, http_util::BufferedReader& reader, const http_util::RequestHead& head,
           const DataPaths& paths) {
    const int fd = connection.fd();
    const bool get = head.method == "GET";
    const bool post = head.method == "POST";
    if (get && head.path == "/functions") {
        http_util::write_json(fd, functions());
    } else if (get && head.path == "/panel_state") {
        write_answer(fd, panel_state(paths));
    } else if (post && (head.path == "/panel/assign_function" || head.path == "/panel/unassign")) {
        const auto body = http_util::read_json_body(reader, head.content_length, body_bounds::kRoutes.panel_edit);
        if (!body) {
            http_util::write_error(fd, body.error().status, body.error().message);
        } else {
            write_answer(fd, head.path == "/panel/unassign" ? unassign(*body, paths) : assign(*body, paths));
        }
    } else {
        return false;
    }
    return true;
}

}  // namespace sandrel::panel
