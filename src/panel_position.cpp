#include "src/panel_position.hpp"

#include <array>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/src/config_file.hpp"
#include "base/src/file_io.hpp"
#include "base/src/json_record.hpp"
#include "base/src/quoted.hpp"

namespace tovarn::panel_position {
namespace {

struct Position {
    std::string_view id;
    std::int32_t scancode;
};

// The named positions send the till's fixed function codes; the free "pos-"
// positions send codes that mean nothing until a key binding gives them a
// function. No position sends 213 (decimal separator) or 405 (change fund).
constexpr std::array<Position, 31> kPositions{{
    {"num0", 200},          {"num1", 201},       {"num2", 202},       {"num3", 203},
    {"num4", 204},          {"num5", 205},       {"num6", 206},       {"num7", 207},
    {"num8", 208},          {"num9", 209},       {"subtotal", 210},   {"pay", 211},
    {"cancel", 212},        {"pay-card", 214},   {"pay-swish", 215},  {"pay-invoice", 216},
    {"yes", 300},           {"no", 301},         {"x-report", 400},   {"z-report", 401},
    {"journal-print", 402}, {"receipt", 403},    {"tab-select", 404}, {"pos-c", 20000},
    {"pos-g1-11", 20001},   {"pos-g2", 20002},   {"pos-h2-4", 20003}, {"pos-h3-1", 20004},
    {"pos-h3-2", 20005},    {"pos-h3-3", 20006}, {"pos-h3-4", 20007},
}};

}  // namespace

std::optional<std::int32_t> derived_scancode(std::string_view id) {
    // string_view equality compares the lengths before any byte.
    for (const auto& p : kPositions) {
        if (p.id == id) return p.scancode;
    }
    return std::nullopt;
}

// Found by the record reader through argument-dependent lookup.

base::json::Read read_json(const base::json::Value& v, PanelPosition& entry) {
    return base::json::Record(v, "PanelPosition")
        .required("widget_id", entry.widget_id)
        .required("position", entry.position)
        .field("concept", entry.concept_)
        .field("text_override", entry.text_override)
        .field("icon", entry.icon)
        .finish();
}

base::json::Read read_json(const base::json::Value& v, PanelPositions& positions) {
    return base::json::Record(v, "PanelPositions").required("positions", positions.entries).finish();
}

base::Result<PanelPositions, base::Error> PanelPositions::load(const std::filesystem::path& path) {
    auto parsed = base::read_json_file(path);
    if (!parsed) return base::fail(base::Error{parsed.error().message});
    PanelPositions positions;
    if (auto r = read_json(*parsed, positions); !r) {
        return base::fail(base::Error{base::config_error(path, r.error())});
    }
    if (auto r = positions.validate(); !r) {
        return base::fail(base::Error{base::config_error(path, r.error().message)});
    }
    return positions;
}

base::Status PanelPositions::validate() const {
    std::unordered_set<std::string_view> seen;
    for (const auto& entry : entries) {
        if (!seen.insert(entry.widget_id).second) {
            return base::fail(base::Error{
                fmt::format("widget id {} has more than one position entry", base::quoted(entry.widget_id))});
        }
    }
    return {};
}

const PanelPosition* PanelPositions::find(std::string_view widget_id) const {
    for (const auto& entry : entries) {
        if (entry.widget_id == widget_id) return &entry;
    }
    return nullptr;
}

PanelPosition* PanelPositions::find(std::string_view widget_id) {
    return const_cast<PanelPosition*>(std::as_const(*this).find(widget_id));
}

std::string PanelPositions::serialise() const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& entry : entries) {
        nlohmann::ordered_json j{{"widget_id", entry.widget_id}, {"position", entry.position}};
        if (entry.concept_) j["concept"] = *entry.concept_;
        if (entry.text_override) j["text_override"] = *entry.text_override;
        if (entry.icon) j["icon"] = *entry.icon;
        list.push_back(std::move(j));
    }
    return base::pretty_json(nlohmann::ordered_json{{"positions", std::move(list)}});
}

base::Status PanelPositions::save(const std::filesystem::path& path, const PanelPositions& positions) {
    return base::write_file_atomic(path, positions.serialise());
}

}  // namespace tovarn::panel_position
