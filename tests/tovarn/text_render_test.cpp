#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/src/utf8.hpp"
#include "src/receipt_sink.hpp"

namespace {

using tovarn::receipt_layout::Align;
using tovarn::receipt_layout::ImageRow;
using tovarn::receipt_layout::QrRow;
using tovarn::receipt_layout::ReceiptLayout;
using tovarn::receipt_layout::TextRow;
using tovarn::receipt_sink::align_in;
using tovarn::receipt_sink::render_receipt_layout_as_text;

TextRow tabbed(std::vector<std::string> columns, std::vector<double> tabs,
               std::vector<Align> alignments = {}) {
    TextRow row;
    row.columns = std::move(columns);
    row.tabs_percent = std::move(tabs);
    row.alignments = std::move(alignments);
    return row;
}

TextRow plain(std::string text, std::optional<Align> align = std::nullopt) {
    TextRow row;
    row.columns = {std::move(text)};
    row.align = align;
    return row;
}

// The one line a single-row layout renders to, without its line feed.
std::string line_of(const TextRow& row) {
    const std::string text = render_receipt_layout_as_text(ReceiptLayout{"flexible", {row}, 0, {}}, 35);
    EXPECT_TRUE(text.ends_with("\n"));
    return text.substr(0, text.size() - 1);
}

std::string spaces(std::size_t n) {
    return std::string(n, ' ');
}

TEST(text_render, columns_start_at_their_stops_rounded_half_away_from_zero) {
    // 70 % of 35 is 24.5: the second column begins at 25, right-aligned in what is left.
    EXPECT_EQ(line_of(tabbed({"aaaaa", "bbbbb"}, {0, 70}, {Align::Left, Align::Right})),
              "aaaaa" + spaces(25) + "bbbbb");
}

TEST(text_render, text_is_never_cut_and_the_line_grows_instead) {
    const std::string first(30, 'a');
    const std::string line = line_of(tabbed({first, "bbbbb"}, {0, 70}, {Align::Left, Align::Right}));
    EXPECT_EQ(line, first + " bbbbb");
    EXPECT_EQ(line.size(), 36u);
}

TEST(text_render, stops_below_zero_beyond_the_width_and_not_a_number) {
    struct Case {
        double tab;
        std::size_t column_at;
    };
    for (const Case c : std::vector<Case>{{-10, 0}, {0, 0}, {std::nan(""), 0}, {150, 53}}) {
        // Right-aligned, so where the segment starts and how wide it is both show.
        const std::size_t room = c.column_at >= 35 ? 0 : 35 - c.column_at;
        const std::string expected = spaces(c.column_at) + spaces(room > 2 ? room - 2 : 0) + "ab";
        EXPECT_EQ(line_of(tabbed({"ab"}, {c.tab}, {Align::Right})), expected) << c.tab;
    }
    // Far beyond the integer range: saturated rather than undefined, and never negative.
    EXPECT_EQ(line_of(tabbed({"ab"}, {-std::numeric_limits<double>::infinity()}, {Align::Right})),
              spaces(33) + "ab");
}

TEST(text_render, more_columns_than_stops_follow_one_blank_after_the_last) {
    // The only stop's segment runs to the width; "b" has no segment and no room left.
    EXPECT_EQ(line_of(tabbed({"a", "b"}, {0})), "a" + spaces(35) + "b");
    // Stops out of order: the cursor never moves back.
    EXPECT_EQ(line_of(tabbed({"a", "b", "c"}, {50, 10, 80})), spaces(18) + "a b" + spaces(8) + "c");
}

TEST(text_render, characters_are_counted_not_bytes) {
    const std::string line = line_of(tabbed({"Växel", "1:00"}, {0, 50}, {Align::Left, Align::Right}));
    EXPECT_EQ(line, "Växel" + spaces(26) + "1:00");
    EXPECT_EQ(base::utf8::code_points(line).size(), 35u);
    EXPECT_EQ(line.size(), 36u);
}

TEST(text_render, align_in_fills_to_the_width) {
    struct Case {
        std::string text;
        std::size_t width;
        Align align;
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{
             {"ab", 7, Align::Center, "  ab   "},
             {"ab", 7, Align::Left, "ab     "},
             {"ab", 7, Align::Right, "     ab"},
             {"abc", 4, Align::Center, "abc "},
             {"Växel", 7, Align::Right, "  Växel"},
             {"longer", 3, Align::Right, "longer"},
             {"", 2, Align::Center, "  "},
         }) {
        EXPECT_EQ(align_in(c.text, c.width, c.align), c.expected) << c.text << " " << c.width;
    }
}

TEST(text_render, rows_without_stops_images_qr_codes_and_footer) {
    TextRow empty;
    ReceiptLayout layout{"flexible",
                         {plain("  KVITTO  "), plain("x", Align::Right), plain("mitt", Align::Center), empty,
                          ImageRow{"logo", Align::Center, 40}, QrRow{"https://x/1", Align::Left, 50}},
                         0,
                         {"  Tack  ", ""}};
    EXPECT_EQ(render_receipt_layout_as_text(layout, 35),
              "  KVITTO\n" + spaces(34) + "x\n" + spaces(15) +
                  "mitt\n\n[BILD: logo]\n[QR: https://x/1]\n  Tack  \n\n");
}

TEST(text_render, an_empty_layout_is_one_line_feed) {
    EXPECT_EQ(render_receipt_layout_as_text(ReceiptLayout{}, 35), "\n");
}

}  // namespace
