#include "src/panel_layout.hpp"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "base/src/config_file.hpp"
#include "base/src/file_io.hpp"
#include "base/src/json_record.hpp"
#include "base/src/quoted.hpp"
#include "src/panel_position.hpp"

namespace tovarn::panel_layout {

using base::json::Read;
using base::json::Record;
using base::json::Value;

namespace {

using Widget = PanelWidget;

// The "type" of each kind, in the order of PanelWidget::Kind.
const std::initializer_list<std::string_view> kTypeNames{
    "text",           "buffer", "led",         "sevensegment", "image", "button", "canvas", "customerdisplay",
    "receiptdisplay", "clock",  "placeholder", "itemarea",
};

Read read_align(const Value& v, Align& out) {
    if (v.kind != Value::Kind::String) return base::fail(base::json::invalid_type(v, "a string"));
    if (v.text == "left") {
        out = Align::Left;
    } else if (v.text == "right") {
        out = Align::Right;
    } else if (v.text == "center") {
        out = Align::Center;
    } else {
        return base::fail(base::json::unknown_variant(v, {"left", "right", "center"}));
    }
    return {};
}

std::function<Read(const Value&)> align_into(Align& out) {
    return [&out](const Value& v) { return read_align(v, out); };
}

// The fields each kind has besides its id; a kind with none has no overload.
template <typename Kind>
void fields(Record&, Kind&) {}
void fields(Record& r, Widget::Text& w) {
    r.required("label", w.label).custom("align", true, align_into(w.align));
}
void fields(Record& r, Widget::Buffer& w) {
    r.custom("align", true, align_into(w.align));
}
void fields(Record& r, Widget::Led& w) {
    r.required("color", w.color);
}
void fields(Record& r, Widget::SevenSegment& w) {
    r.required("digits", w.digits);
}
void fields(Record& r, Widget::Image& w) {
    r.required("source", w.source);
}
void fields(Record& r, Widget::Button& w) {
    r.required("label", w.label).field("scancode", w.scancode);
}
void fields(Record& r, Widget::ItemArea& w) {
    r.required("tabs", w.tabs).field("show_tabs", w.show_tabs);
}

template <std::size_t... I>
Widget::Kind empty_kind(std::size_t index, std::index_sequence<I...>) {
    Widget::Kind kind;
    ((index == I ? (kind.emplace<I>(), 0) : 0), ...);
    return kind;
}

// The codes a button outside the fixed positions may send: the product-group
// keys and the till's fixed functions, 405 (change fund) excepted.
bool is_known_function_code(std::int32_t code) {
    return (code >= 101 && code <= 110) || (code >= 200 && code <= 216) || code == 300 || code == 301 ||
           (code >= 400 && code <= 404);
}

base::Unexpected<PanelLayoutError> error(std::string message) {
    return base::fail(PanelLayoutError{std::move(message)});
}

}  // namespace

// Found by the record reader through argument-dependent lookup.

Read read_json(const Value& v, ItemTab& tab) {
    return Record(v, "ItemTab").required("label", tab.label).finish();
}

// The kind is told by "type", wherever it stands among the keys.
Read read_json(const Value& v, PanelWidget& widget) {
    const Value* type = nullptr;
    auto tagged = Record(v, "PanelWidget")
                      .custom("type", true,
                              [&type](const Value& t) {
                                  type = &t;
                                  return Read{};
                              })
                      .finish();
    if (!tagged) return tagged;
    if (type->kind != Value::Kind::String) {
        return base::fail(base::json::invalid_type(*type, "variant identifier"));
    }
    std::size_t index = 0;
    while (index < kTypeNames.size() && kTypeNames.begin()[index] != type->text) ++index;
    if (index == kTypeNames.size()) return base::fail(base::json::unknown_variant(*type, kTypeNames));
    widget.kind = empty_kind(index, std::make_index_sequence<std::variant_size_v<Widget::Kind>>());
    return std::visit(
        [&v](auto& w) {
            Record r(v, "PanelWidget");
            r.required("id", w.id);
            fields(r, w);
            return r.finish();
        },
        widget.kind);
}

Read read_json(const Value& v, PanelLayout& layout) {
    return Record(v, "PanelLayout").required("widgets", layout.widgets).finish();
}

const std::string& PanelWidget::id() const {
    return std::visit([](const auto& w) -> const std::string& { return w.id; }, kind);
}

namespace {

base::Result<PanelLayout, PanelLayoutError> from_parsed(
    const std::filesystem::path& path, const base::Result<Value, base::ConfigFileError>& parsed) {
    if (!parsed) return error(parsed.error().message);
    PanelLayout layout;
    if (auto r = read_json(*parsed, layout); !r) return error(base::config_error(path, r.error()));
    if (auto r = layout.validate(); !r) return error(base::config_error(path, r.error().message));
    return layout;
}

}  // namespace

base::Result<PanelLayout, PanelLayoutError> PanelLayout::load(const std::filesystem::path& path) {
    return from_parsed(path, base::read_json_file(path));
}

base::Result<PanelLayout, PanelLayoutError> PanelLayout::from_text(const std::filesystem::path& path,
                                                                   std::string_view text) {
    return from_parsed(path, base::parse_json_text(path, text));
}

base::Result<void, PanelLayoutError> PanelLayout::validate() const {
    std::unordered_set<std::string_view> seen;
    for (const auto& widget : widgets) {
        const auto& id = widget.id();
        if (!seen.insert(id).second) return error(fmt::format("duplicate widget id {}", base::quoted(id)));
        const auto* button = widget.button();
        if (button == nullptr || !button->scancode) continue;
        const std::int32_t scancode = *button->scancode;
        if (const auto derived = panel_position::derived_scancode(id)) {
            if (scancode != *derived) {
                return error(
                    fmt::format("widget {}: scancode {} does not match its own derived scancode {} - see "
                                "panel_position::derived_scancode",
                                base::quoted(id), scancode, *derived));
            }
        } else if (!is_known_function_code(scancode)) {
            return error(fmt::format("widget {}: unknown scancode {}", base::quoted(id), scancode));
        }
    }
    return {};
}

base::Result<void, PanelLayoutError> PanelLayout::validate_against_grid(
    const item_area_grid::ItemAreaGrid& grid) const {
    std::unordered_set<std::string_view> placed;
    for (const auto& placement : grid.placements) {
        const auto& id = placement.button_id;
        const auto widget =
            std::find_if(widgets.begin(), widgets.end(), [&](const auto& w) { return w.id() == id; });
        if (widget == widgets.end()) {
            return error(fmt::format("grid placement references unknown widget id {}", base::quoted(id)));
        }
        if (widget->button() == nullptr) {
            return error(fmt::format("grid placement {} is not a button", base::quoted(id)));
        }
        placed.insert(id);
    }
    for (const auto& widget : widgets) {
        const auto* button = widget.button();
        if (button == nullptr) continue;
        const bool on_grid = placed.contains(button->id);
        if (on_grid && button->scancode) {
            return error(fmt::format(
                "button {} is placed on the item-area grid but also has a fixed scancode - grid buttons must "
                "have scancode: None",
                base::quoted(button->id)));
        }
        if (!on_grid && !button->scancode) {
            return error(
                fmt::format("button {} has no scancode and is not placed on the item-area grid - its "
                            "scancode can never be derived",
                            base::quoted(button->id)));
        }
    }
    return {};
}

const PanelWidget::ItemArea* PanelLayout::item_area() const {
    for (const auto& widget : widgets) {
        if (const auto* area = std::get_if<PanelWidget::ItemArea>(&widget.kind)) return area;
    }
    return nullptr;
}

namespace {

using Json = nlohmann::ordered_json;

// The keys of each kind after "type" and "id", in the order the file lists them.
template <typename Kind>
void write_fields(Json&, const Kind&) {}
void write_fields(Json& j, const Widget::Text& w) {
    j["label"] = w.label;
    j["align"] = receipt_layout::align_name(w.align);
}
void write_fields(Json& j, const Widget::Buffer& w) { j["align"] = receipt_layout::align_name(w.align); }
void write_fields(Json& j, const Widget::Led& w) { j["color"] = w.color; }
void write_fields(Json& j, const Widget::SevenSegment& w) { j["digits"] = w.digits; }
void write_fields(Json& j, const Widget::Image& w) { j["source"] = w.source; }
void write_fields(Json& j, const Widget::Button& w) {
    j["label"] = w.label;
    if (w.scancode) j["scancode"] = *w.scancode;
}
void write_fields(Json& j, const Widget::ItemArea& w) {
    Json tabs = Json::array();
    for (const auto& tab : w.tabs) tabs.push_back(Json{{"label", tab.label}});
    j["tabs"] = std::move(tabs);
    // True is what the reader assumes when the key is missing.
    if (!w.show_tabs) j["show_tabs"] = false;
}

Json widget_to_json(const PanelWidget& widget) {
    Json j{{"type", kTypeNames.begin()[widget.kind.index()]}, {"id", widget.id()}};
    std::visit([&j](const auto& w) { write_fields(j, w); }, widget.kind);
    return j;
}

}  // namespace

std::string PanelLayout::serialise() const {
    Json list = Json::array();
    for (const auto& widget : widgets) list.push_back(widget_to_json(widget));
    return base::pretty_json(Json{{"widgets", std::move(list)}});
}

base::Status PanelLayout::save(const std::filesystem::path& path, const PanelLayout& layout) {
    return base::write_file_atomic(path, layout.serialise());
}

std::set<std::string> PanelLayout::referenced_button_ids(
    const std::vector<item_area_grid::ItemAreaPlacement>& placements) {
    std::set<std::string> ids;
    for (const auto& placement : placements) ids.insert(placement.button_id);
    return ids;
}

}  // namespace tovarn::panel_layout
