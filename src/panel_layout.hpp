#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/src/result.hpp"
#include "src/item_area_grid.hpp"
#include "src/receipt_layout.hpp"

namespace tovarn::panel_layout {

using receipt_layout::Align;

// One tab of the item area; its index is its place in the list.
struct ItemTab {
    std::string label;
};

// The kinds of widget, each with the fields its "type" has in the file.
namespace widget {

struct Text {
    std::string id;
    std::string label;
    Align align = Align::Left;
};
struct Buffer {
    std::string id;
    Align align = Align::Left;
};
struct Led {
    std::string id;
    std::string color;
};
struct SevenSegment {
    std::string id;
    std::uint32_t digits = 0;
};
struct Image {
    std::string id;
    std::string source;
};
struct Button {
    std::string id;
    std::string label;
    // The fixed scancode; none for a button of the item-area grid, whose
    // scancode follows from its cell.
    std::optional<std::int32_t> scancode;
};
struct Canvas {
    std::string id;
};
struct CustomerDisplay {
    std::string id;
};
struct ReceiptDisplay {
    std::string id;
};
struct Clock {
    std::string id;
};
struct Placeholder {
    std::string id;
};
struct ItemArea {
    std::string id;
    std::vector<ItemTab> tabs;
    bool show_tabs = true;
};

}  // namespace widget

// One widget of the browser panel. The programs only need ids, buttons and
// the item area; the other fields serve the browser client that draws them.
struct PanelWidget {
    using Text = widget::Text;
    using Buffer = widget::Buffer;
    using Led = widget::Led;
    using SevenSegment = widget::SevenSegment;
    using Image = widget::Image;
    using Button = widget::Button;
    using Canvas = widget::Canvas;
    using CustomerDisplay = widget::CustomerDisplay;
    using ReceiptDisplay = widget::ReceiptDisplay;
    using Clock = widget::Clock;
    using Placeholder = widget::Placeholder;
    using ItemArea = widget::ItemArea;

    // In the order of the kinds' "type" names in the file format.
    using Kind = std::variant<Text, Buffer, Led, SevenSegment, Image, Button, Canvas, CustomerDisplay,
                              ReceiptDisplay, Clock, Placeholder, ItemArea>;
    Kind kind;

    const std::string& id() const;
    const Button* button() const { return std::get_if<Button>(&kind); }
};

struct PanelLayoutError {
    std::string message;
};

// The widgets of panel_layout.json in file order.
struct PanelLayout {
    std::vector<PanelWidget> widgets;

    // The file must exist; a fault gives "{path}: {description}".
    static base::Result<PanelLayout, PanelLayoutError> load(const std::filesystem::path& path);
    // The same for the file's bytes already read.
    static base::Result<PanelLayout, PanelLayoutError> from_text(const std::filesystem::path& path,
                                                                 std::string_view text);

    // The layout on its own: unique ids, and every fixed scancode one the
    // till knows (for a position id, the position's own). No path in the message.
    base::Result<void, PanelLayoutError> validate() const;

    // Every placement names a button, and every button has exactly one way
    // to a scancode: fixed, or from the grid. No path in the message.
    base::Result<void, PanelLayoutError> validate_against_grid(
        const item_area_grid::ItemAreaGrid& grid) const;

    // The first item area in widget order, whose tabs the grid places on; or nothing.
    const PanelWidget::ItemArea* item_area() const;

    // The file's text as the reader takes it back: each widget's "type" first,
    // then its kind's keys in a fixed order, absent options left out. Nothing
    // is checked here; callers validate first.
    std::string serialise() const;

    // The serialised layout, replacing the file atomically; "{path}: {system text}".
    static base::Status save(const std::filesystem::path& path, const PanelLayout& layout);

    // The ids of the buttons that the grid places, on any tab, each once.
    static std::set<std::string> referenced_button_ids(
        const std::vector<item_area_grid::ItemAreaPlacement>& placements);
};

}  // namespace tovarn::panel_layout
