#include "src/bin/sandrel/bindningar.hpp"

#include <algorithm>

#include "base/src/config_file.hpp"
#include "base/src/file_io.hpp"
#include "base/src/json_plain.hpp"
#include "src/key_bindings.hpp"

namespace sandrel::bindningar {
namespace {

using Json = nlohmann::ordered_json;

bool sits_at(const Json& binding, std::int32_t scancode) {
    if (!binding.is_object()) return false;
    const auto it = binding.find("scancode");
    if (it == binding.end()) return false;
    const auto number = base::json::as_i64(*it);
    return number && *number == scancode;
}

// A binding that asks for no modifier: the one a bare key press runs. One
// whose modifiers the till cannot read is no binding of that kind.
bool is_plain(const Json& binding) {
    const auto modifiers = tovarn::key_bindings::modifiers_from_json(binding, "binding");
    return modifiers && *modifiers == tovarn::key_bindings::Modifiers{};
}

base::Result<Document, base::Error> from_parsed(const base::Result<base::json::Value, base::ConfigFileError>& parsed) {
    if (!parsed) {
        if (parsed.error().not_found) return Document{{"bindings", Json::array()}};
        return base::fail(base::Error{parsed.error().message});
    }
    return base::json::to_plain(*parsed);
}

}  // namespace

Json* bindings_of(Document& document) {
    if (!document.is_object()) return nullptr;
    const auto it = document.find("bindings");
    return it != document.end() && it->is_array() ? &*it : nullptr;
}

const Json* bindings_of(const Document& document) { return bindings_of(const_cast<Document&>(document)); }

base::Result<Document, base::Error> read_key_bindings_json(const std::filesystem::path& path) {
    return from_parsed(base::read_json_file(path));
}

base::Result<Document, base::Error> key_bindings_from_text(const std::filesystem::path& path,
                                                           std::string_view text) {
    return from_parsed(base::parse_json_text(path, text));
}

std::string key_bindings_text(const Document& document) { return base::pretty_json(document); }

base::Status write_key_bindings_json(const std::filesystem::path& path, const Document& document) {
    return base::write_file_atomic(path, key_bindings_text(document));
}

const Json* binding_at(const Document& document, std::int32_t scancode) {
    const Json* bindings = bindings_of(document);
    if (bindings == nullptr) return nullptr;
    const auto it = std::find_if(bindings->begin(), bindings->end(),
                                 [scancode](const Json& b) { return sits_at(b, scancode); });
    return it == bindings->end() ? nullptr : &*it;
}

const Json* plain_binding_at(const Document& document, std::int32_t scancode) {
    const Json* bindings = bindings_of(document);
    if (bindings == nullptr) return nullptr;
    const auto it = std::find_if(bindings->begin(), bindings->end(),
                                 [scancode](const Json& b) { return sits_at(b, scancode) && is_plain(b); });
    return it == bindings->end() ? nullptr : &*it;
}

std::optional<Json> take_binding_at(Document& document, std::int32_t scancode) {
    Json* bindings = bindings_of(document);
    if (bindings == nullptr) return std::nullopt;
    const auto it = std::find_if(bindings->begin(), bindings->end(),
                                 [scancode](const Json& b) { return sits_at(b, scancode); });
    if (it == bindings->end()) return std::nullopt;
    Json taken = std::move(*it);
    bindings->erase(it);
    return taken;
}

std::vector<Json> take_plain_bindings_at(Document& document, std::int32_t scancode) {
    std::vector<Json> taken;
    Json* bindings = bindings_of(document);
    if (bindings == nullptr) return taken;
    Json kept = Json::array();
    for (auto& binding : *bindings) {
        if (sits_at(binding, scancode) && is_plain(binding)) {
            taken.push_back(std::move(binding));
        } else {
            kept.push_back(std::move(binding));
        }
    }
    *bindings = std::move(kept);
    return taken;
}

void add_function_binding(Document& document, std::int32_t scancode, std::string_view function,
                          const std::optional<Json>& payload) {
    Json* bindings = bindings_of(document);
    if (bindings == nullptr) return;
    Json binding{{"scancode", scancode}, {"modifiers", Json::array()}, {"caps_lock", false}, {"function", function}};
    if (payload) binding["payload"] = *payload;
    bindings->push_back(std::move(binding));
}

std::string widget_label(const tovarn::panel_layout::PanelWidget& widget) {
    if (const auto* button = widget.button()) return button->label;
    return widget.id();
}

}  // namespace sandrel::bindningar
