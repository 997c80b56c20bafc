#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/result.hpp"

namespace tovarn::panel_position {

// The scancode that a panel button at a fixed position sends, or nothing when
// the id names no fixed position. The match is exact: no trimming, no case
// folding, no prefixes.
std::optional<std::int32_t> derived_scancode(std::string_view id);

// How the browser presents one widget of the panel (panel_positions.json);
// the programs store these texts and pass them on.
struct PanelPosition {
    std::string widget_id;
    std::string position;
    std::optional<std::string> concept_;
    std::optional<std::string> text_override;
    std::optional<std::string> icon;

    bool operator==(const PanelPosition&) const = default;
};

// The entries of panel_positions.json in file order, at most one per widget id.
struct PanelPositions {
    std::vector<PanelPosition> entries;

    // The file must exist. Errors are "{path}: {problem}"; keys the records do
    // not hold are passed over (and so dropped by the next save).
    static base::Result<PanelPositions, base::Error> load(const std::filesystem::path& path);

    // No widget id twice; the error names the second entry of one. No path in the message.
    base::Status validate() const;

    // The entry of the widget (exact comparison), or nullptr.
    const PanelPosition* find(std::string_view widget_id) const;
    PanelPosition* find(std::string_view widget_id);

    // The file's text: each entry's keys in the order of the record, absent
    // options left out. Nothing is checked here.
    std::string serialise() const;

    // The serialised list, replacing the file atomically; "{path}: {system text}".
    static base::Status save(const std::filesystem::path& path, const PanelPositions& positions);

    bool operator==(const PanelPositions&) const = default;
};

}  // namespace tovarn::panel_position
