#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/result.hpp"

// The functions a fixed panel key or a grid function button can carry, and
// the concept of a key per function that the till hands to its browser.
namespace tovarn::function_concepts {

struct PanelFunction {
    std::string_view function;      // the till's function name
    std::string_view label;         // as lists show it
    std::string_view button_label;  // the default text of a key that carries it
};

// In the order the editors list them.
inline constexpr std::array<PanelFunction, 19> PANEL_FUNCTIONS{{
    {"multiply", "\u00d7", "\u00d7"},
    {"open_url", "Webbsida", "Webb"},
    {"void_line", "Backa", "Backa"},
    {"card_reconciliation", "Avst\u00e4mning", "K-Avs"},
    {"subtotal", "Delsumma", "ST"},
    {"clear", "C (rensa)", "C"},
    {"pay", "Kontant", "Kontant"},
    {"pay_card", "Kort", "Kort"},
    {"pay_swish", "Swish", "Swish"},
    {"pay_invoice", "Faktura", "Faktura"},
    {"pay_credit", "Tillgodo", "Tillgod"},
    {"change_fund", "V\u00e4xelkassa", "V\u00e4xel"},
    {"yes", "Ja", "Ja"},
    {"no", "Nej", "Nej"},
    {"x_report", "X-rapport", "X"},
    {"z_report", "Z-rapport", "Z"},
    {"journal_print", "Journal", "Journal"},
    {"receipt", "Kvitto", "Kvitto"},
    {"tab_select", "Byt flik", "Flik"},
}};

// The row of `function` (compared byte for byte), or nullptr.
const PanelFunction* find_panel_function(std::string_view function);

// The default key text of `function`, or nothing for a name outside the table.
std::optional<std::string_view> default_button_label(std::string_view function);

using ConceptMap = std::map<std::string, std::string, std::less<>>;

// The contents of function_concepts.json: the concept per function name.
struct FunctionConcepts {
    ConceptMap concepts;

    // A missing file has no concepts. Errors begin with the path; the first
    // faulty member in file order is the one reported.
    static base::Result<FunctionConcepts, base::Error> load(const std::filesystem::path& path);

    // Writes the table's functions in table order and any other name after
    // them; the names are the caller's to check. The file is replaced
    // atomically, so a failed save leaves the previous one whole.
    static base::Status save(const std::filesystem::path& path, const ConceptMap& concepts);

    std::optional<std::string_view> concept_for(std::string_view function) const;

    bool operator==(const FunctionConcepts&) const = default;
};

}  // namespace tovarn::function_concepts
