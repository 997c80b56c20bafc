#include "src/function_concepts.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/config_file.hpp"
#include "base/src/quoted.hpp"

namespace tovarn::function_concepts {

const PanelFunction* find_panel_function(std::string_view function) {
    for (const auto& row : PANEL_FUNCTIONS) {
        if (row.function == function) return &row;
    }
    return nullptr;
}

std::optional<std::string_view> default_button_label(std::string_view function) {
    const PanelFunction* row = find_panel_function(function);
    if (row == nullptr) return std::nullopt;
    return row->button_label;
}

base::Result<FunctionConcepts, base::Error> FunctionConcepts::load(const std::filesystem::path& path) {
    auto parsed = base::read_json_file(path);
    if (!parsed) {
        if (parsed.error().not_found) return FunctionConcepts{};
        return base::fail(base::Error{parsed.error().message});
    }
    const base::json::Value* concepts = parsed->is_object() ? parsed->find("concepts") : nullptr;
    if (concepts == nullptr || !concepts->is_object()) {
        return base::fail(base::Error{base::config_error(path, "missing or non-object \"concepts\"")});
    }
    FunctionConcepts result;
    for (const auto& member : concepts->members) {
        if (find_panel_function(member.key) == nullptr) {
            return base::fail(
                base::Error{base::config_error(path, fmt::format("unknown function {}", base::quoted(member.key)))});
        }
        if (member.value.kind != base::json::Value::Kind::String) {
            return base::fail(base::Error{base::config_error(
                path, fmt::format("concept for {} must be a string", base::quoted(member.key)))});
        }
        result.concepts.insert_or_assign(member.key, member.value.text);
    }
    return result;
}

base::Status FunctionConcepts::save(const std::filesystem::path& path, const ConceptMap& concepts) {
    nlohmann::ordered_json members = nlohmann::ordered_json::object();
    for (const auto& row : PANEL_FUNCTIONS) {
        const auto it = concepts.find(row.function);
        if (it != concepts.end()) members[it->first] = it->second;
    }
    for (const auto& [function, text] : concepts) {
        if (find_panel_function(function) == nullptr) members[function] = text;
    }
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["concepts"] = std::move(members);
    return base::write_json_file(path, document);
}

std::optional<std::string_view> FunctionConcepts::concept_for(std::string_view function) const {
    const auto it = concepts.find(function);
    if (it == concepts.end()) return std::nullopt;
    return it->second;
}

}  // namespace tovarn::function_concepts
