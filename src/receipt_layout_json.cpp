#include "src/receipt_layout_json.hpp"

#include <cmath>
#include <optional>

#include "base/src/json_record.hpp"
#include "base/src/json_strict.hpp"
#include "base/src/utf8.hpp"

namespace tovarn::receipt_layout {

// ---- writing ----

namespace {

using Json = nlohmann::ordered_json;

Json string_value(const std::string& s) {
    if (base::utf8::is_valid(s)) return s;
    return base::utf8::lossy(s);
}

Json number(double d) {
    if (!std::isfinite(d)) return nullptr;
    return d;
}

Json align_value(Align a) { return std::string(align_name(a)); }

template <typename T, typename F>
Json array_of(const std::vector<T>& items, F&& item_value) {
    Json out = Json::array();
    auto& array = out.get_ref<Json::array_t&>();
    array.reserve(items.size());
    for (const auto& item : items) array.push_back(item_value(item));
    return out;
}

Json row_value(const TextRow& row) {
    Json out = Json::object();
    out["type"] = "text";
    out["style"] = string_value(row.style);
    out["columns"] = array_of(row.columns, string_value);
    if (row.align) out["align"] = align_value(*row.align);
    if (!row.tabs_percent.empty()) out["tabs_percent"] = array_of(row.tabs_percent, number);
    if (!row.alignments.empty()) out["alignments"] = array_of(row.alignments, align_value);
    if (!row.column_styles.empty()) {
        out["column_styles"] = array_of(row.column_styles, [](const std::optional<std::string>& style) {
            return style ? string_value(*style) : Json(nullptr);
        });
    }
    if (row.row_id) out["row_id"] = *row.row_id;
    return out;
}

Json row_value(const ImageRow& row) {
    Json out = Json::object();
    out["type"] = "image";
    out["source"] = string_value(row.source);
    out["align"] = align_value(row.align);
    out["width_percent"] = number(row.width_percent);
    return out;
}

Json row_value(const QrRow& row) {
    Json out = Json::object();
    out["type"] = "qr";
    out["data"] = string_value(row.data);
    out["align"] = align_value(row.align);
    out["width_percent"] = number(row.width_percent);
    return out;
}

}  // namespace

nlohmann::ordered_json to_json_value(const ReceiptLayout& layout) {
    Json out = Json::object();
    out["receipt_width"] = string_value(layout.receipt_width);
    out["rows"] = array_of(layout.rows, [](const ReceiptRow& row) {
        return std::visit([](const auto& r) { return row_value(r); }, row);
    });
    out["document_number"] = layout.document_number;
    if (!layout.footer.empty()) out["footer"] = array_of(layout.footer, string_value);
    return out;
}

std::string to_json_text(const ReceiptLayout& layout) {
    return to_json_value(layout).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ---- reading ----

using base::json::Read;
using base::json::Record;
using base::json::Value;

namespace {

Read unknown_align(const Value& word) {
    return base::fail(base::json::unknown_variant(word, {"left", "right", "center"}));
}

}  // namespace

// Found by the record reader through argument-dependent lookup. Besides the
// word, an object whose single key is the word and whose value is null or {}
// is an alignment too (the other spelling of a JSON enumeration).
Read read_json(const Value& v, Align& out) {
    if (v.kind == Value::Kind::String) {
        const auto align = align_from_name(v.text);
        if (!align) return unknown_align(v);
        out = *align;
        return {};
    }
    if (v.kind != Value::Kind::Object) return base::fail(base::json::invalid_type(v, "string or map"));
    if (v.members.size() != 1) return base::fail(base::json::invalid_value(v, "map with a single key"));
    const auto& member = v.members.front();
    const auto align = align_from_name(member.key);
    if (!align) {
        Value word;
        word.kind = Value::Kind::String;
        word.text = member.key;
        word.after = member.key_after;
        return unknown_align(word);
    }
    const Value& unit = member.value;
    const bool is_unit = unit.kind == Value::Kind::Null || (unit.is_object() && unit.members.empty());
    if (!is_unit) return base::fail(base::json::invalid_type(unit, "unit"));
    out = *align;
    return {};
}

namespace {

Read read_fields(const Value& v, TextRow& row) {
    return Record(v, "TextRow")
        .required("style", row.style)
        .required("columns", row.columns)
        .field("align", row.align)
        .field("tabs_percent", row.tabs_percent)
        .field("alignments", row.alignments)
        .field("column_styles", row.column_styles)
        .field("row_id", row.row_id)
        .finish();
}

Read read_fields(const Value& v, ImageRow& row) {
    return Record(v, "ImageRow")
        .required("source", row.source)
        .required("align", row.align)
        .required("width_percent", row.width_percent)
        .finish();
}

Read read_fields(const Value& v, QrRow& row) {
    return Record(v, "QrRow")
        .required("data", row.data)
        .required("align", row.align)
        .required("width_percent", row.width_percent)
        .finish();
}

template <typename Row>
Read read_kind(const Value& v, ReceiptRow& out) {
    Row row;
    if (auto r = read_fields(v, row); !r) return r;
    out = std::move(row);
    return {};
}

// The row object already known to be an object; "type" picks the kind, the
// other keys are that kind's fields.
Read read_row_object(const Value& v, ReceiptRow& out) {
    const Value* tag = nullptr;
    for (const auto& m : v.members) {
        if (m.key != "type") continue;
        if (tag) return base::fail(std::string("duplicate field `type`"));
        if (m.value.kind != Value::Kind::String) {
            return base::fail(base::json::invalid_type(m.value, "variant identifier"));
        }
        tag = &m.value;
    }
    if (!tag) return base::fail(std::string("missing field `type`"));
    if (tag->text == "text") return read_kind<TextRow>(v, out);
    if (tag->text == "image") return read_kind<ImageRow>(v, out);
    if (tag->text == "qr") return read_kind<QrRow>(v, out);
    return base::fail(base::json::unknown_variant(*tag, {"text", "image", "qr"}));
}

}  // namespace

// A row is taken whole before its fields are looked at, so whatever is wrong
// inside it is reported just behind its closing brace. Failures are rare: only
// then is a copy without positions read again for the bare message.
Read read_json(const Value& v, ReceiptRow& out) {
    if (!v.is_object()) return base::fail(base::json::invalid_type(v, "internally tagged enum ReceiptRow"));
    auto r = read_row_object(v, out);
    if (r || v.after.line == 0) return r;
    Value bare = v;
    base::json::forget_positions(bare);
    ReceiptRow ignored;
    auto again = read_row_object(bare, ignored);
    return base::fail(base::json::at(again.error(), v.after));
}

namespace {

Read read_layout(const Value& v, ReceiptLayout& layout) {
    return Record(v, "ReceiptLayout")
        .required("receipt_width", layout.receipt_width)
        .required("rows", layout.rows)
        .field("document_number", layout.document_number)
        .field("footer", layout.footer)
        .finish();
}

base::Result<ReceiptLayout, LayoutReadError> read_tree(base::Result<Value, std::string> tree) {
    if (!tree) return base::fail(LayoutReadError{std::move(tree).error()});
    ReceiptLayout layout;
    if (auto r = read_layout(*tree, layout); !r) return base::fail(LayoutReadError{std::move(r).error()});
    return layout;
}

}  // namespace

base::Result<ReceiptLayout, LayoutReadError> from_json_text(std::string_view text) {
    return read_tree(base::json::parse(text));
}

base::Result<ReceiptLayout, LayoutReadError> from_json_value(const nlohmann::ordered_json& value) {
    return read_tree(base::json::from_plain(value));
}

base::Result<ReceiptLayout, LayoutReadError> from_json_value(const nlohmann::json& value) {
    return read_tree(base::json::from_plain(value));
}

}  // namespace tovarn::receipt_layout
