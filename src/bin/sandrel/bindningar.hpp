#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/src/result.hpp"
#include "src/panel_layout.hpp"

// key_bindings.json edited as one raw document: only the bindings an edit
// concerns change, and everything else (unknown keys, their order, elements
// that are no bindings) is written back as it was read.
namespace sandrel::bindningar {

using Document = nlohmann::ordered_json;

// The whole file; a missing one is {"bindings": []}. Any JSON value is taken
// as it is. Errors are "{path}: {problem}".
base::Result<Document, base::Error> read_key_bindings_json(const std::filesystem::path& path);

// The same for the file's bytes already read.
base::Result<Document, base::Error> key_bindings_from_text(const std::filesystem::path& path,
                                                           std::string_view text);

// The file's text: two-space indent, no newline behind the closing brace.
std::string key_bindings_text(const Document& document);

// The document replacing the file atomically; "{path}: {system text}".
base::Status write_key_bindings_json(const std::filesystem::path& path, const Document& document);

// The document's "bindings" array, or nullptr when it is not an object holding one.
nlohmann::ordered_json* bindings_of(Document& document);
const nlohmann::ordered_json* bindings_of(const Document& document);

// The first binding whose "scancode" is a JSON integer equal to `scancode`
// (200.0 is not 200), or nullptr; nothing is found in a document without a
// "bindings" array.
const nlohmann::ordered_json* binding_at(const Document& document, std::int32_t scancode);

// The first binding at `scancode` that asks for no modifier key and caps lock
// off: the one the till runs when the key is pressed on its own.
const nlohmann::ordered_json* plain_binding_at(const Document& document, std::int32_t scancode);

// Removes the first binding at `scancode` and gives it back; later ones stay.
std::optional<nlohmann::ordered_json> take_binding_at(Document& document, std::int32_t scancode);

// Removes every binding at `scancode` that asks for no modifier key and caps
// lock off, so that a binding added next is the one the till finds; bindings
// for shift, ctrl, cmd or caps lock stay. Gives back what it removed, in order.
std::vector<nlohmann::ordered_json> take_plain_bindings_at(Document& document, std::int32_t scancode);

// Appends {"scancode", "modifiers": [], "caps_lock": false, "function"} and the
// payload when there is one; a document without a "bindings" array is left alone.
void add_function_binding(Document& document, std::int32_t scancode, std::string_view function,
                          const std::optional<nlohmann::ordered_json>& payload);

// How an editor names a widget: a button's label, otherwise its id.
std::string widget_label(const tovarn::panel_layout::PanelWidget& widget);

}  // namespace sandrel::bindningar
