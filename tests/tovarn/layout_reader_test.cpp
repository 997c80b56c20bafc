#include <gtest/gtest.h>

#include <string>

#include "src/receipt_layout.hpp"
#include "src/receipt_layout_json.hpp"

namespace {

using namespace tovarn::receipt_layout;

// The text form says where; the value form (journal data) has no position but
// the same message.
struct Refusal {
    std::string text;
    std::string message;
    std::string position;  // "" when the value form cannot hold the document (duplicate keys)
    bool also_as_value = true;
};

void expect_refused(const Refusal& c) {
    auto from_text = from_json_text(c.text);
    ASSERT_FALSE(from_text) << c.text;
    EXPECT_EQ(from_text.error().message, c.message + " at " + c.position) << c.text;
    if (!c.also_as_value) return;
    auto from_value = from_json_value(nlohmann::ordered_json::parse(c.text));
    ASSERT_FALSE(from_value) << c.text;
    EXPECT_EQ(from_value.error().message, c.message) << c.text;
    auto unordered = from_json_value(nlohmann::json::parse(c.text));
    ASSERT_FALSE(unordered) << c.text;
}

TEST(layout_reader, refuses_documents_with_the_readers_messages) {
    const Refusal cases[] = {
        {R"({"rows":[]})", "missing field `receipt_width`", "line 1 column 11"},
        {"{}", "missing field `receipt_width`", "line 1 column 2"},
        {R"({"receipt_width":"80mm"})", "missing field `rows`", "line 1 column 24"},
        {"[]", "invalid type: sequence, expected struct ReceiptLayout", "line 1 column 0"},
        {R"(["80mm",[],0])", "invalid type: sequence, expected struct ReceiptLayout", "line 1 column 0"},
        {R"({"receipt_width":5,"rows":[]})", "invalid type: integer `5`, expected a string",
         "line 1 column 18"},
        {R"({"receipt_width":"80mm","rows":null})", "invalid type: null, expected a sequence",
         "line 1 column 35"},
        {R"({"receipt_width":"80mm","rows":[],"document_number":null})", "invalid type: null, expected i64",
         "line 1 column 56"},
        {R"({"receipt_width":"80mm","rows":[],"document_number":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64", "line 1 column 71"},
        {R"({"receipt_width":"80mm","rows":[],"document_number":1.0})",
         "invalid type: floating point `1.0`, expected i64", "line 1 column 55"},
        {R"({"receipt_width":"80mm","rows":[],"document_number":"5"})",
         "invalid type: string \"5\", expected i64", "line 1 column 55"},
        {R"({"receipt_width":"80mm","rows":[],"footer":[{}]})", "invalid type: map, expected a string",
         "line 1 column 44"},
        {R"({"receipt_width":"80mm","rows":[],"footer":null})", "invalid type: null, expected a sequence",
         "line 1 column 47"},
        {R"({"receipt_width":"80mm","rows":[5]})",
         "invalid type: integer `5`, expected internally tagged enum ReceiptRow", "line 1 column 33"},
        {R"({"receipt_width":"80mm","rows":[["text","normal",[]]]})",
         "invalid type: sequence, expected internally tagged enum ReceiptRow", "line 1 column 32"},
        {R"({"receipt_width":"80mm","rows":[],"rows":[]})", "duplicate field `rows`", "line 1 column 40",
         false},
        {"{\n"
         "  \"receipt_width\": \"80mm\",\n"
         "  \"rows\": [\n"
         "    {\"type\": \"qr\", \"data\": \"7\", \"align\": \"Left\", \"width_percent\": 40}\n"
         "  ]\n"
         "}",
         "unknown variant `Left`, expected one of `left`, `right`, `center`", "line 4 column 69"},
    };
    for (const auto& c : cases) expect_refused(c);
}

TEST(layout_reader, a_problem_inside_a_row_stands_behind_its_closing_brace) {
    struct Case {
        std::string row;
        std::string message;
        bool also_as_value = true;
    };
    const Case cases[] = {
        {R"({"type":"barcode"})", "unknown variant `barcode`, expected one of `text`, `image`, `qr`"},
        {R"({"style":"normal","type":"text"})", "missing field `columns`"},
        {R"({"style":"normal","columns":[]})", "missing field `type`"},
        {R"({"type":0,"style":"normal","columns":[]})",
         "invalid type: integer `0`, expected variant identifier"},
        {R"({"type":"text","type":"text","style":"normal","columns":[]})", "duplicate field `type`", false},
        {R"({"type":"text","style":"normal","style":"x","columns":[]})", "duplicate field `style`", false},
        {R"({"type":"text","columns":[]})", "missing field `style`"},
        {R"({"type":"text","style":"normal","columns":[1]})", "invalid type: integer `1`, expected a string"},
        {R"({"type":"text","style":"normal","columns":[],"tabs_percent":null})",
         "invalid type: null, expected a sequence"},
        {R"({"type":"text","style":"normal","columns":[],"tabs_percent":["5"]})",
         "invalid type: string \"5\", expected f64"},
        {R"({"type":"text","style":"normal","columns":[],"alignments":null})",
         "invalid type: null, expected a sequence"},
        {R"({"type":"text","style":"normal","columns":[],"column_styles":[1]})",
         "invalid type: integer `1`, expected a string"},
        {R"({"type":"text","style":"normal","columns":[],"row_id":1.5})",
         "invalid type: floating point `1.5`, expected i64"},
        {R"({"type":"text","style":"normal","columns":[],"row_id":-9223372036854775809})",
         "invalid type: floating point `-9.223372036854776e+18`, expected i64"},
        {R"({"type":"text","style":"normal","columns":["a"],"align":0})",
         "invalid type: integer `0`, expected string or map"},
        {R"({"type":"text","style":"normal","columns":["a"],"align":true})",
         "invalid type: boolean `true`, expected string or map"},
        {R"({"type":"text","style":"normal","columns":["a"],"align":["left"]})",
         "invalid type: sequence, expected string or map"},
        {R"({"type":"text","style":"normal","columns":["a"],"align":"LEFT"})",
         "unknown variant `LEFT`, expected one of `left`, `right`, `center`"},
        {R"({"type":"text","style":"normal","columns":["a"],"align":"cenetr"})",
         "unknown variant `cenetr`, expected one of `left`, `right`, `center`"},
        {R"({"type":"text","style":"normal","columns":["a"],"alignments":["left","Right"]})",
         "unknown variant `Right`, expected one of `left`, `right`, `center`"},
        {R"({"type":"text","style":"normal","columns":["a"],"align":{}})",
         "invalid value: map, expected map with a single key"},
        {R"({"type":"text","style":"normal","columns":["a"],"align":{"left":null,"right":null}})",
         "invalid value: map, expected map with a single key"},
        {R"({"type":"text","style":"normal","columns":["a"],"align":{"Left":null}})",
         "unknown variant `Left`, expected one of `left`, `right`, `center`"},
        {R"({"type":"text","style":"normal","columns":["a"],"align":{"left":1}})",
         "invalid type: integer `1`, expected unit"},
        {R"({"type":"image","source":"logo","align":null,"width_percent":40})",
         "invalid type: null, expected string or map"},
        {R"({"type":"qr","data":"x","align":1,"width_percent":40})",
         "invalid type: integer `1`, expected string or map"},
        {R"({"type":"image","source":"logo","align":"left","width_percent":"40"})",
         "invalid type: string \"40\", expected f64"},
        {R"({"type":"image","source":"logo","align":"left","width_percent":null})",
         "invalid type: null, expected f64"},
        {R"({"type":"image"})", "missing field `source`"},
        {R"({"type":"image","width_percent":40,"source":"logo"})", "missing field `align`"},
        {R"({"type":"image","align":"left","source":"logo"})", "missing field `width_percent`"},
        {R"({"type":"qr","align":"left"})", "missing field `data`"},
        {R"({"type":"qr","data":"x","align":"left"})", "missing field `width_percent`"},
    };
    const std::string head =
        R"({"receipt_width":"80mm","rows":[{"type":"text","style":"normal","columns":[]},)";
    for (const auto& c : cases) {
        expect_refused({head + c.row + "]}", c.message,
                        "line 1 column " + std::to_string(head.size() + c.row.size()), c.also_as_value});
    }
}

TEST(layout_reader, syntax_errors_and_deep_nesting_are_refused_without_harm) {
    EXPECT_EQ(from_json_text("").error().message, "EOF while parsing a value at line 1 column 0");
    EXPECT_EQ(from_json_text(R"({"receipt_width":"80mm","rows":[)").error().message,
              "EOF while parsing a value at line 1 column 32");
    // A request body nested beyond reason is refused, never recursed into.
    const std::string deep = R"({"receipt_width":"80mm","rows":[],"comment":)" + std::string(100000, '[') +
                             std::string(100000, ']') + "}";
    EXPECT_EQ(from_json_text(deep).error().message, "recursion limit exceeded at line 1 column 172");
}

TEST(layout_reader, reads_what_the_printer_service_and_the_journal_hand_it) {
    auto bare = from_json_text(R"({"receipt_width":"80mm","rows":[]})");
    ASSERT_TRUE(bare) << bare.error().message;
    EXPECT_EQ(*bare, (ReceiptLayout{"80mm", {}, 0, {}}));

    // Keys in any order, "type" anywhere, unknown keys of every kind skipped,
    // nulls meaning none where a field is optional, whole numbers as floats.
    const std::string text = R"({
      "event_id": 12, "success": true, "comment": {"deep": [[{"x": null}]]},
      "footer": ["Tack för besöket"], "document_number": -5,
      "rows": [
        {"style": "normal", "columns": ["Vara", "2 st"], "type": "text", "note": [1, {"a": 2}]},
        {"type": "text", "style": "bold_total", "columns": ["A", "B"], "align": null, "row_id": null,
         "tabs_percent": [0, 85.5], "alignments": ["left", {"right": null}, {"center": {}}],
         "column_styles": [null, "bold_total"]},
        {"type": "text", "style": "normal", "columns": [], "tabs_percent": [], "row_id": -3, "align": {"left": {}}},
        {"width_percent": 40, "align": "center", "source": "logo", "type": "image"},
        {"type": "qr", "data": "https://kvitto.example/57", "align": {"left": null}, "width_percent": 45.5}
      ],
      "receipt_width": "flexible"
    })";
    TextRow first;
    first.style = "normal";
    first.columns = {"Vara", "2 st"};
    TextRow second;
    second.style = "bold_total";
    second.columns = {"A", "B"};
    second.tabs_percent = {0, 85.5};
    second.alignments = {Align::Left, Align::Right, Align::Center};
    second.column_styles = {std::nullopt, "bold_total"};
    TextRow third;
    third.style = "normal";
    third.row_id = -3;
    third.align = Align::Left;
    const ReceiptLayout expected{"flexible",
                                 {first, second, third, ImageRow{"logo", Align::Center, 40.0},
                                  QrRow{"https://kvitto.example/57", Align::Left, 45.5}},
                                 -5,
                                 {"Tack för besöket"}};

    auto from_text = from_json_text(text);
    ASSERT_TRUE(from_text) << from_text.error().message;
    EXPECT_EQ(*from_text, expected);
    auto from_value = from_json_value(nlohmann::ordered_json::parse(text));
    ASSERT_TRUE(from_value) << from_value.error().message;
    EXPECT_EQ(*from_value, expected);
    auto from_unordered = from_json_value(nlohmann::json::parse(text));
    ASSERT_TRUE(from_unordered) << from_unordered.error().message;
    EXPECT_EQ(*from_unordered, expected);
}

}  // namespace
