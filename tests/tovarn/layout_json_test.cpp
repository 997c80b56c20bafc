#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "src/receipt_layout.hpp"
#include "src/receipt_layout_json.hpp"

namespace {

using namespace tovarn::receipt_layout;

TextRow one_column(std::string style, std::string text, std::optional<Align> align = std::nullopt) {
    TextRow row;
    row.style = std::move(style);
    row.columns = {std::move(text)};
    row.align = align;
    return row;
}

ReceiptLayout with_rows(std::vector<ReceiptRow> rows, std::int64_t number = 0) {
    return ReceiptLayout{"flexible", std::move(rows), number, {}};
}

// Written text, read back from that text and from the value, gives the layout again.
void expect_round_trip(const ReceiptLayout& layout) {
    const auto text = to_json_text(layout);
    EXPECT_EQ(to_json_value(layout).dump(), text);
    auto from_text = from_json_text(text);
    ASSERT_TRUE(from_text) << from_text.error().message;
    EXPECT_EQ(*from_text, layout) << text;
    auto from_value = from_json_value(to_json_value(layout));
    ASSERT_TRUE(from_value) << from_value.error().message;
    EXPECT_EQ(*from_value, layout) << text;
}

TEST(layout_json, writes_the_documented_example_byte_for_byte) {
    TextRow payment;
    payment.style = "normal";
    payment.columns = {"KONTANT", "0:00"};
    payment.tabs_percent = {0, 85};
    payment.alignments = {Align::Left, Align::Right};
    const auto layout = with_rows(
        {ImageRow{"logo", Align::Center, 40}, one_column("header", "KVITTO", Align::Center), payment}, 57);
    EXPECT_EQ(
        to_json_text(layout),
        R"({"receipt_width":"flexible","rows":[{"type":"image","source":"logo","align":"center","width_percent":40.0},)"
        R"({"type":"text","style":"header","columns":["KVITTO"],"align":"center"},)"
        R"({"type":"text","style":"normal","columns":["KONTANT","0:00"],"tabs_percent":[0.0,85.0],"alignments":["left","right"]}],"document_number":57})");
    expect_round_trip(layout);
}

TEST(layout_json, an_empty_layout_writes_three_keys_and_no_footer) {
    const ReceiptLayout empty{"flexible", {}, 0, {}};
    EXPECT_EQ(to_json_text(empty), R"({"receipt_width":"flexible","rows":[],"document_number":0})");
    expect_round_trip(empty);

    const ReceiptLayout with_footer{"flexible", {}, -5, {"Välkommen åter!"}};
    EXPECT_EQ(to_json_text(with_footer),
              R"({"receipt_width":"flexible","rows":[],"document_number":-5,"footer":["Välkommen åter!"]})");
    expect_round_trip(with_footer);
}

TEST(layout_json, text_rows_write_their_keys_in_order_and_leave_out_what_is_empty) {
    TextRow full;
    full.style = "bold_total";
    full.columns = {"SUBTOTAL", "37:50"};
    full.align = Align::Right;
    full.tabs_percent = {0, 85.5};
    full.alignments = {Align::Left, Align::Center};
    full.column_styles = {std::nullopt, "dbl_width"};
    full.row_id = -7;
    TextRow empty_columns;
    empty_columns.style = "normal";

    struct Case {
        ReceiptRow row;
        const char* json;
    };
    const Case cases[] = {
        {full,
         R"({"type":"text","style":"bold_total","columns":["SUBTOTAL","37:50"],"align":"right","tabs_percent":[0.0,85.5],)"
         R"("alignments":["left","center"],"column_styles":[null,"dbl_width"],"row_id":-7})"},
        {one_column("normal", "Vara"), R"({"type":"text","style":"normal","columns":["Vara"]})"},
        {empty_columns, R"({"type":"text","style":"normal","columns":[]})"},
        {QrRow{"https://kvitto.example/57", Align::Left, 45},
         R"({"type":"qr","data":"https://kvitto.example/57","align":"left","width_percent":45.0})"},
        {ImageRow{"logo", Align::Right, 1e300},
         R"({"type":"image","source":"logo","align":"right","width_percent":1e+300})"},
        {ImageRow{"logo", Align::Right, 2.5e-7},
         R"({"type":"image","source":"logo","align":"right","width_percent":2.5e-07})"},
    };
    for (const auto& c : cases) {
        const auto layout = with_rows({c.row});
        const std::string expected =
            std::string(R"({"receipt_width":"flexible","rows":[)") + c.json + R"(],"document_number":0})";
        EXPECT_EQ(to_json_text(layout), expected);
        expect_round_trip(layout);
    }
}

TEST(layout_json, texts_escape_only_quotes_backslashes_and_control_characters) {
    const auto layout = with_rows({one_column("normal", "\"\\\b\t\n\f\r\x01\x1f\x7f åäö ÅÄÖ €")});
    EXPECT_EQ(to_json_text(layout),
              R"({"receipt_width":"flexible","rows":[{"type":"text","style":"normal","columns":)"
              "[\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f åäö ÅÄÖ €\"]}],\"document_number\":0}");
    expect_round_trip(layout);
}

TEST(layout_json, bytes_that_are_not_utf8_are_written_as_replacement_characters) {
    const auto layout = with_rows({one_column("normal", "Caf\xe9 \xff!")});
    const auto text = to_json_text(layout);
    EXPECT_NE(text.find("\"Caf\xEF\xBF\xBD \xEF\xBF\xBD!\""), std::string::npos) << text;
    EXPECT_EQ(to_json_value(layout).dump(), text);
    auto back = from_json_text(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(std::get<TextRow>(back->rows[0]).columns[0], "Caf\xEF\xBF\xBD \xEF\xBF\xBD!");
}

TEST(layout_json, numbers_that_are_not_finite_are_written_as_null_and_cannot_be_read_back) {
    for (const double bad :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        const auto layout = with_rows({ImageRow{"logo", Align::Center, bad}});
        const auto text = to_json_text(layout);
        EXPECT_EQ(
            text,
            R"({"receipt_width":"flexible","rows":[{"type":"image","source":"logo","align":"center","width_percent":null}],"document_number":0})");
        EXPECT_TRUE(to_json_value(layout)["rows"][0]["width_percent"].is_null());
        EXPECT_EQ(from_json_text(text).error().message,
                  "invalid type: null, expected f64 at line 1 column 106");
        EXPECT_EQ(from_json_value(to_json_value(layout)).error().message, "invalid type: null, expected f64");
    }
    TextRow tabs = one_column("normal", "x");
    tabs.tabs_percent = {std::nan("")};
    EXPECT_EQ(from_json_value(to_json_value(with_rows({tabs}))).error().message,
              "invalid type: null, expected f64");
}

}  // namespace
