#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pellico/src/escpos_commands.hpp"
#include "pellico/src/escpos_text.hpp"
#include "tests/pellico/text_bytes.hpp"

namespace {

using namespace pellico;
using pellico_test::as_string;
using pellico_test::hex_bytes;
using pellico_test::layout_of;

const std::string start("\x1B\x40\x1B\x74\x00", 5);
const std::string end = "\n\n\n";
const std::string bold_on = "\x1B\x45\x01";
const std::string bold_off("\x1B\x45\x00", 3);
const std::string big_on = "\x1D\x21\x11";
const std::string big_off("\x1D\x21\x00", 3);
const std::string centre_on = "\x1B\x61\x01";
const std::string centre_off("\x1B\x61\x00", 3);

std::string qr(const std::string& data) {
    return as_string(escpos_commands::qr_code_command(data, 6).value());
}

std::string spaces(std::size_t n) { return std::string(n, ' '); }

TEST(escpos_text, renders_layouts_at_thirty_cells) {
    struct Case {
        std::string name;
        std::string rows;
        std::string footer;
        bool use_nv_logo;
        std::string printed;  // between the start and the three closing line feeds
    };
    const std::string forty(40, 'x');
    const std::vector<Case> cases = {
        {"empty layout", "", "", false, ""},
        {"centred single text",
         R"({"type":"text","style":"normal","columns":["Kvitto"],"align":"center"})", "", false,
         spaces(12) + "Kvitto\n"},
        {"right-aligned single text", R"({"type":"text","style":"normal","columns":["Kvitto"],"align":"right"})",
         "", false, spaces(24) + "Kvitto\n"},
        {"double size keeps 15 of 20 characters",
         R"({"type":"text","style":"dbl_size","columns":["ABCDEFGHIJKLMNOPQRST"]})", "", false,
         big_on + "ABCDEFGHIJKLMNO" + big_off + "\n"},
        {"double height is one cell a character",
         R"({"type":"text","style":"dbl_height","columns":["Summa"],"align":"center"})", "", false,
         spaces(12) + "\x1D\x21\x01" + "Summa" + big_off + "\n"},
        {"two columns end at the right margin",
         R"({"type":"text","style":"normal","columns":["Vara","198,00"],"tabs_percent":[0,70],
             "alignments":["left","right"]})",
         "", false, "Vara" + spaces(19) + " 198,00\n"},
        {"a long first column is cut to what is left",
         R"({"type":"text","style":"normal","columns":[")" + forty + R"(","198,00"],"tabs_percent":[0,70],
             "alignments":["left","right"]})",
         "", false, std::string(23, 'x') + " 198,00\n"},
        {"a right-aligned first column pushes all text right",
         R"({"type":"text","style":"normal","columns":["Moms","25%","5,00"],"tabs_percent":[0,50,80],
             "alignments":["right","left"]})",
         "", false, spaces(17) + "Moms 25% 5,00\n"},
        {"a centred first column splits its slack",
         R"({"type":"text","style":"normal","columns":["Moms","5,00"],"tabs_percent":[0],
             "alignments":["center"]})",
         "", false, spaces(10) + "Moms" + spaces(11) + " 5,00\n"},
        {"a right column too wide keeps the line",
         R"({"type":"text","style":"normal","columns":["Vara",")" + forty + R"("],"tabs_percent":[0,50]})", "",
         false, " " + std::string(29, 'x') + "\n"},
        {"without stops only the first column prints",
         R"({"type":"text","style":"normal","columns":["Ett","Två","Tre"]})", "", false, "Ett\n"},
        {"column styles override the row's",
         R"({"type":"text","style":"normal","columns":["Att betala","99,00"],"tabs_percent":[0,70],
             "column_styles":["bold_total",null],"alignments":["left","right"]})",
         "", false, bold_on + "Att betala" + bold_off + spaces(14) + " 99,00\n"},
        {"a header row", R"({"type":"text","style":"header","columns":["Butik"]})", "", false,
         bold_on + "Butik" + bold_off + "\n"},
        {"an unknown style prints plain", R"({"type":"text","style":"kursiv","columns":["a"]})", "", false, "a\n"},
        {"a row without columns", R"({"type":"text","style":"normal","columns":[]})", "", false, "\n"},
        {"Swedish letters in code page 437", R"({"type":"text","style":"normal","columns":["ÅÄÖ åäö"]})", "",
         false, "\x8F\x8E\x99\x20\x86\x84\x94\n"},
        {"the euro sign, an escape, a tab and DEL become '?'",
         R"({"type":"text","style":"normal","columns":["€ Kassa\u001bp\t\u007f"]})", "", false,
         "? Kassa?p??\n"},
        {"Ø and ø as code page 865 has them", R"({"type":"text","style":"normal","columns":["Øø£°·"]})", "",
         false, "\x9D\x9B\x9C\xF8\xFA\n"},
        {"the NV logo, centred",
         R"({"type":"image","source":"logo","align":"center","width_percent":40})", "", true,
         centre_on + std::string("\x1C\x70\x01\x00", 4) + centre_off + "\n"},
        {"the NV logo, left", R"({"type":"image","source":"logo","align":"left","width_percent":40})", "", true,
         std::string("\x1C\x70\x01\x00", 4) + "\n"},
        {"the logo without NV", R"({"type":"image","source":"logo","align":"center","width_percent":40})", "",
         false, "[BILD: logo]\n"},
        {"another picture", R"({"type":"image","source":"kaffe_å","align":"center","width_percent":40})", "",
         true, "[BILD: kaffe_\x86]\n"},
        {"a QR code aligned left", R"({"type":"qr","data":"https://k.se/1","align":"left","width_percent":40})",
         "", false, qr("https://k.se/1") + "\n"},
        {"a QR code centred", R"({"type":"qr","data":"åäö","align":"center","width_percent":40})", "", false,
         centre_on + qr("åäö") + centre_off + "\n"},
        {"footer lines are neither styled nor cut", "",
         R"("Tack för besöket!",")" + forty + R"(","tab\there")", false,
         "Tack f\x94r bes\x94ket!\n" + forty + "\ntab?here\n"},
    };
    for (const auto& c : cases) {
        const auto layout = layout_of(c.rows, c.footer);
        const auto bytes = escpos_text::render_receipt_layout_as_escpos_text_with_nv(layout, 30, c.use_nv_logo, 1);
        ASSERT_TRUE(bytes) << c.name << ": " << bytes.error();
        EXPECT_EQ(hex_bytes(as_string(*bytes)), hex_bytes(start + c.printed + end)) << c.name;
    }
}

TEST(escpos_text, control_characters_never_reach_the_printer) {
    EXPECT_EQ(hex_bytes(as_string(escpos_text::to_cp437("Kassa\x1bp"))), "4B 61 73 73 61 3F 70");
    // A drawer pulse, an NV write and a cut as column text.
    const auto layout = layout_of(
        R"({"type":"text","style":"normal","columns":["\u001bp\u0000\u001c\u0071\u001di\n"]})");
    const auto bytes = escpos_text::render_receipt_layout_as_escpos_text_with_nv(layout, 30, false, 1);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(as_string(*bytes), start + "?p??q?i?\n" + end);
    EXPECT_EQ(as_string(escpos_text::to_cp437("a\xff" "b")), "a?b");
}

TEST(escpos_text, the_slot_names_the_nv_image) {
    const auto layout = layout_of(R"({"type":"image","source":"logo","align":"right","width_percent":40})");
    const auto bytes = escpos_text::render_receipt_layout_as_escpos_text_with_nv(layout, 30, true, 7);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(hex_bytes(as_string(*bytes)), hex_bytes(start + std::string("\x1C\x70\x07\x00\n", 5) + end));
}

TEST(escpos_text, qr_data_no_qr_code_holds_is_refused_and_nothing_printed) {
    const auto rows = [](std::size_t n) {
        return R"({"type":"text","style":"normal","columns":["före"]},{"type":"qr","data":")" + std::string(n, 'a') +
               R"(","align":"center","width_percent":40})";
    };
    const auto fits = escpos_text::render_receipt_layout_as_escpos_text_with_nv(layout_of(rows(2331)), 30, false, 1);
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_NE(as_string(*fits).find(std::string("\x1D\x28\x6B\x1E\x09\x31\x50\x30", 8)), std::string::npos);
    const auto refused =
        escpos_text::render_receipt_layout_as_escpos_text_with_nv(layout_of(rows(2332)), 30, false, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "QR data of 2332 bytes does not fit in a QR code");
}

TEST(escpos_text, narrow_lines_cut_and_never_underflow) {
    struct Case {
        std::string name;
        std::string row;
        std::size_t width;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {"double width in one cell prints nothing of the text",
         R"({"type":"text","style":"dbl_width","columns":["AB"]})", 1, "\x1D\x21\x10" + big_off},
        {"zero cells", R"({"type":"text","style":"normal","columns":["AB"],"align":"center"})", 0, ""},
        {"columns at zero cells keep their separators",
         R"({"type":"text","style":"normal","columns":["A","B","C"],"tabs_percent":[0]})", 0, "  "},
        {"double-width columns count two cells a character",
         R"({"type":"text","style":"normal","columns":["Summa","12,00"],"tabs_percent":[0,60],
             "column_styles":[null,"dbl_width"],"alignments":["left","right"]})",
         14, "Sum " + std::string("\x1D\x21\x10", 3) + "12,00" + big_off},
    };
    for (const auto& c : cases) {
        escpos_text::Bytes out;
        escpos_text::render_text_row(std::get<receipt_layout_types::TextRow>(layout_of(c.row).rows.at(0)), c.width,
                                     escpos_text::escpos_styler, out);
        EXPECT_EQ(hex_bytes(as_string(out)), hex_bytes(c.printed)) << c.name;
    }
}

}  // namespace
