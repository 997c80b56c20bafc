#include "src/bin/sandrel/binding_editor.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "base/src/file_io.hpp"
#include "base/src/json_plain.hpp"
#include "base/src/quoted.hpp"
#include "base/src/utf8.hpp"
#include "src/bin/sandrel/bindningar.hpp"
#include "src/bin/sandrel/editor_files.hpp"
#include "src/bin/sandrel/editor_lock.hpp"
#include "src/bin/sandrel/grid_editor.hpp"
#include "src/key_bindings.hpp"
#include "src/panel_layout.hpp"

namespace sandrel::rutnat {
namespace {

using Json = nlohmann::ordered_json;
using tovarn::panel_layout::PanelLayout;
using tovarn::panel_layout::PanelWidget;

constexpr std::size_t kMaxConcept = 20;

bool is_concept(const std::string& text) {
    return text.size() <= kMaxConcept &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// A file directly in the folder, also once links are followed: a link that
// leads out of the folder names no picture of it.
bool is_button_image(const std::filesystem::path& folder, const std::string& name) {
    if (name.find_first_of("/\\") != std::string::npos) return false;
    std::error_code ec;
    const auto file = folder / name;
    if (!std::filesystem::is_regular_file(file, ec)) return false;
    const auto root = std::filesystem::canonical(folder, ec);
    if (ec) return false;
    const auto resolved = std::filesystem::canonical(file, ec);
    return !ec && resolved.parent_path() == root;
}

// The text of a non-empty string member, or nothing: the member is then removed.
std::optional<std::string> non_empty_text(const Json& value) {
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) return std::nullopt;
    return value.get<std::string>();
}

// Sets `key` when there is a value, removes it otherwise; a key set keeps its place.
void set_or_remove(Json& binding, const char* key, const std::optional<Json>& value) {
    if (value) {
        binding[key] = *value;
    } else {
        binding.erase(key);
    }
}

Json* binding_object_at(bindningar::Document& document, std::int64_t scancode) {
    Json* bindings = bindningar::bindings_of(document);
    if (bindings == nullptr) return nullptr;
    // The scancode asked for may lie outside 32 bits, which binding_at takes.
    for (auto& element : *bindings) {
        if (!element.is_object() || !element.contains("scancode")) continue;
        const auto code = base::json::as_i64(element["scancode"]);
        if (code && *code == scancode) return &element;
    }
    return nullptr;
}

}  // namespace

Answer edit_binding(const Json& body, const tovarn::data_paths::DataPaths& paths) {
    const auto field = [&body](const char* key) -> const Json* {
        const auto it = body.is_object() ? body.find(key) : body.end();
        return it == body.end() ? nullptr : &*it;
    };
    const Json* scancode_field = field("scancode");
    const auto scancode = scancode_field ? base::json::as_i64(*scancode_field) : std::nullopt;
    if (!scancode) return error(400, "missing scancode");
    const Json* payload = field("payload");
    if (payload != nullptr) {
        if (auto valid = tovarn::key_bindings::validate_payload(*payload); !valid) {
            return error(400, "ogiltigt värde: " + valid.error().message);
        }
    }

    const std::lock_guard lock(editor_lock);
    auto document = editor_files::key_bindings(paths.key_bindings_path);
    if (!document) return error(500, document.error().message);
    Json* binding = binding_object_at(*document, *scancode);
    if (binding == nullptr) {
        return error(404, "ingen knapp på scancode " + std::to_string(*scancode));
    }

    if (payload != nullptr)
        set_or_remove(*binding, "payload", payload->is_null() ? std::nullopt : std::optional(*payload));
    if (const Json* label = field("binding_label")) {
        std::optional<Json> trimmed;
        if (label->is_string()) {
            const auto text = base::utf8::trim(label->get_ref<const std::string&>());
            if (!text.empty()) trimmed = Json(std::string(text));
        }
        set_or_remove(*binding, "label", trimmed);
    }
    if (const Json* concept_ = field("concept")) {
        const auto text = non_empty_text(*concept_);
        if (text && !is_concept(*text)) return error(400, "okänd färg " + base::quoted(*text));
        set_or_remove(*binding, "concept", text ? std::optional<Json>(*text) : std::nullopt);
    }
    if (const Json* image = field("image")) {
        const auto text = non_empty_text(*image);
        if (text && !is_button_image(paths.button_images_dir, *text)) {
            return error(400, "bilden " + base::quoted(*text) + " finns inte - ladda upp den först");
        }
        set_or_remove(*binding, "image", text ? std::optional<Json>(*text) : std::nullopt);
    }

    std::vector<editor_files::EditedFile> files;
    const Json* widget_id = field("widget_id");
    const Json* widget_label = field("label");
    if (widget_id != nullptr && widget_label != nullptr && widget_id->is_string() &&
        widget_label->is_string()) {
        const auto& id = widget_id->get_ref<const std::string&>();
        auto layout = editor_files::panel_layout(paths.panel_layout_path);
        if (!layout) return error(500, layout.error().message);
        const auto widget = std::find_if(layout->widgets.begin(), layout->widgets.end(),
                                         [&](const PanelWidget& w) { return w.id() == id; });
        if (widget == layout->widgets.end()) return error(404, "ingen knapp " + base::quoted(id));
        auto* button = std::get_if<PanelWidget::Button>(&widget->kind);
        if (button == nullptr) return error(400, base::quoted(id) + " har ingen etikett");
        button->label = std::string(base::utf8::trim(widget_label->get_ref<const std::string&>()));
        files.push_back({paths.panel_layout_path, std::move(*layout)});
    }
    files.push_back({paths.key_bindings_path, std::move(*document)});
    return editor_files::save(std::move(files));
}

}  // namespace sandrel::rutnat
