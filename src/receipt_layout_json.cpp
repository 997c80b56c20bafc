#include "src/receipt_layout_json.hpp"

#include <cmath>
#include <iterator>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/src/json_bounded.hpp"
#include "base/src/json_record.hpp"
#include "base/src/json_strict.hpp"
#include "base/src/utf8.hpp"

namespace tovarn::receipt_layout {

// ---- writing ----

// The text is written directly rather than through a JSON value: its form is
// fixed byte for byte, and building a value first made writing several times
// slower than dumping one. The value form is read back from the text, so the
// two can never disagree.
namespace {

void put_escaped(std::string& out, std::string_view s) {
    out += '"';
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + plain_from, i - plain_from);
        plain_from = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
        }
    }
    out.append(s.data() + plain_from, s.size() - plain_from);
    out += '"';
}

void put_string(std::string& out, const std::string& s) {
    if (base::utf8::is_valid(s)) {
        put_escaped(out, s);
    } else {
        put_escaped(out, base::utf8::lossy(s));
    }
}

// Shortest form that reads back as the same double; a whole number keeps
// ".0" so that it still reads as a float.
void put_number(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    const std::size_t from = out.size();
    fmt::format_to(std::back_inserter(out), "{}", d);
    if (out.find_first_of(".e", from) == std::string::npos) out += ".0";
}

void put_align(std::string& out, Align a) {
    out += '"';
    out += align_name(a);
    out += '"';
}

void put_style(std::string& out, const std::optional<std::string>& style) {
    if (style) {
        put_string(out, *style);
    } else {
        out += "null";
    }
}

template <typename T, typename F>
void put_list(std::string& out, const std::vector<T>& items, F&& put_item) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        put_item(out, items[i]);
    }
    out += ']';
}

void put_row(std::string& out, const TextRow& row) {
    out += R"({"type":"text","style":)";
    put_string(out, row.style);
    out += R"(,"columns":)";
    put_list(out, row.columns, put_string);
    if (row.align) {
        out += R"(,"align":)";
        put_align(out, *row.align);
    }
    if (!row.tabs_percent.empty()) {
        out += R"(,"tabs_percent":)";
        put_list(out, row.tabs_percent, put_number);
    }
    if (!row.alignments.empty()) {
        out += R"(,"alignments":)";
        put_list(out, row.alignments, put_align);
    }
    if (!row.column_styles.empty()) {
        out += R"(,"column_styles":)";
        put_list(out, row.column_styles, put_style);
    }
    if (row.row_id) fmt::format_to(std::back_inserter(out), R"(,"row_id":{})", *row.row_id);
    out += '}';
}

void put_placed(std::string& out, std::string_view kind, std::string_view text_key, const std::string& text,
                Align align, double width_percent) {
    fmt::format_to(std::back_inserter(out), R"({{"type":"{}","{}":)", kind, text_key);
    put_string(out, text);
    out += R"(,"align":)";
    put_align(out, align);
    out += R"(,"width_percent":)";
    put_number(out, width_percent);
    out += '}';
}

void put_row(std::string& out, const ImageRow& row) {
    put_placed(out, "image", "source", row.source, row.align, row.width_percent);
}

void put_row(std::string& out, const QrRow& row) {
    put_placed(out, "qr", "data", row.data, row.align, row.width_percent);
}

}  // namespace

std::string to_json_text(const ReceiptLayout& layout) {
    std::string out;
    out.reserve(64 + 96 * layout.rows.size());
    out += R"({"receipt_width":)";
    put_string(out, layout.receipt_width);
    out += R"(,"rows":)";
    put_list(out, layout.rows, [](std::string& o, const ReceiptRow& row) {
        std::visit([&o](const auto& r) { put_row(o, r); }, row);
    });
    fmt::format_to(std::back_inserter(out), R"(,"document_number":{})", layout.document_number);
    if (!layout.footer.empty()) {
        out += R"(,"footer":)";
        put_list(out, layout.footer, put_string);
    }
    out += '}';
    return out;
}

nlohmann::ordered_json to_json_value(const ReceiptLayout& layout) {
    // Never fails: the text is well-formed JSON in UTF-8 by construction.
    return nlohmann::ordered_json::parse(to_json_text(layout), nullptr, false);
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

// Images and QR codes: a text, where it goes and how wide it is, all required.
Read read_placed(const Value& v, std::string_view record, std::string_view text_key, std::string& text,
                 Align& align, double& width_percent) {
    return Record(v, record)
        .required(text_key, text)
        .required("align", align)
        .required("width_percent", width_percent)
        .finish();
}

Read read_fields(const Value& v, ImageRow& row) {
    return read_placed(v, "ImageRow", "source", row.source, row.align, row.width_percent);
}

Read read_fields(const Value& v, QrRow& row) {
    return read_placed(v, "QrRow", "data", row.data, row.align, row.width_percent);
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

// Why a row holds more than a line can print, or nothing.
std::optional<std::string> beyond_a_line(const TextRow& row) {
    const std::pair<std::string_view, std::size_t> lists[] = {
        {"columns", row.columns.size()},
        {"tabs_percent entries", row.tabs_percent.size()},
        {"alignments", row.alignments.size()},
        {"column_styles", row.column_styles.size()},
    };
    for (const auto& [name, size] : lists) {
        if (size > kMaxColumns) {
            return fmt::format("layout too large: a row of {} {}; a line holds at most {} columns", size, name,
                               kMaxColumns);
        }
    }
    return std::nullopt;
}

std::optional<std::string> beyond_a_printout(const ReceiptLayout& layout) {
    const std::size_t rows = layout.rows.size() + layout.footer.size();
    if (rows > kMaxRows) {
        return fmt::format("layout too large: {} rows and footer lines; at most {} are printed", rows, kMaxRows);
    }
    for (const auto& row : layout.rows) {
        const auto* text = std::get_if<TextRow>(&row);
        if (!text) continue;
        if (auto beyond = beyond_a_line(*text)) return beyond;
    }
    return std::nullopt;
}

base::Result<ReceiptLayout, LayoutReadError> read_tree(base::Result<Value, std::string> tree) {
    if (!tree) return base::fail(LayoutReadError{std::move(tree).error()});
    ReceiptLayout layout;
    if (auto r = read_layout(*tree, layout); !r) return base::fail(LayoutReadError{std::move(r).error()});
    if (auto beyond = beyond_a_printout(layout)) return base::fail(LayoutReadError{std::move(*beyond), true});
    return layout;
}

}  // namespace

base::Result<ReceiptLayout, LayoutReadError> from_json_text(std::string_view text) {
    // Counted first: the positions the tree keeps cost some 150 bytes a value.
    if (auto beyond = base::json::too_many_values(text, kMaxLayoutValues)) {
        return base::fail(LayoutReadError{"request body too large: " + *beyond, true});
    }
    return read_tree(base::json::parse(text));
}

base::Result<ReceiptLayout, LayoutReadError> from_json_value(const nlohmann::ordered_json& value) {
    return read_tree(base::json::from_plain(value));
}

base::Result<ReceiptLayout, LayoutReadError> from_json_value(const nlohmann::json& value) {
    return read_tree(base::json::from_plain(value));
}

}  // namespace tovarn::receipt_layout
