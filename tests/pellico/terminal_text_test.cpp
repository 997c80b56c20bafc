#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pellico/src/samport_printer.hpp"
#include "tests/pellico/fixtures.hpp"
#include "tests/pellico/text_bytes.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace pellico;
using pellico_test::as_string;
using pellico_test::hex_bytes;
using pellico_test::layout_of;

const std::string start = "\x1B\x26\x1B\x40";
const std::string end = "\n\n\n";
const std::string bold_on = "\x1B\x52";
const std::string big_on = "\x1B\x53";
const std::string style_off = "\x1B\x50";

TEST(terminal_text, renders_layouts_as_the_terminal_printer_reads_them) {
    struct Case {
        std::string name;
        std::string rows;
        std::string footer;
        std::size_t width;
        std::string printed;  // between the start and the three closing line feeds
    };
    const std::vector<Case> cases = {
        {"empty layout", "", "", 34, ""},
        {"an image row leaves no trace", R"({"type":"image","source":"logo","align":"center","width_percent":40})",
         "", 34, ""},
        {"double width at 32 cells keeps 16 characters",
         R"({"type":"text","style":"dbl_width","columns":["ABCDEFGHIJKLMNOPQRST"]})", "", 34,
         big_on + "ABCDEFGHIJKLMNOP" + style_off + "\n"},
        {"double height counts double width too",
         R"({"type":"text","style":"dbl_height","columns":["Summa"],"align":"right"})", "", 20,
         std::string(8, ' ') + big_on + "Summa" + style_off + "\n"},
        {"an enlarged second column narrows the whole row",
         R"({"type":"text","style":"normal","columns":["Att betala","99,00"],"tabs_percent":[0,70],
             "column_styles":[null,"dbl_height"],"alignments":["left","right"]})",
         "", 34, "Att betala" + std::string(11, ' ') + " " + big_on + "99,00" + style_off + "\n"},
        {"a normal row uses the whole line",
         R"({"type":"text","style":"normal","columns":["Vara","198,00"],"tabs_percent":[0,70],
             "alignments":["left","right"]})",
         "", 34, "Vara" + std::string(23, ' ') + " 198,00\n"},
        {"emphasis", R"({"type":"text","style":"bold_total","columns":["Totalt"],"align":"center"})", "", 34,
         std::string(14, ' ') + bold_on + "Totalt" + style_off + "\n"},
        {"a header", R"({"type":"text","style":"header","columns":["Butik"]})", "", 34,
         bold_on + "Butik" + style_off + "\n"},
        {"an escape in the text is dropped", R"({"type":"text","style":"normal","columns":["Kas\u001bsa"]})", "",
         34, "Kassa\n"},
        {"Latin-1 and '?'", R"({"type":"text","style":"normal","columns":["€10 Åäö"]})", "", 34,
         "?10 \xC5\xE4\xF6\n"},
        {"a centred QR code as data",
         R"({"type":"qr","data":"ABC","align":"center","width_percent":40})", "", 34,
         "\x1B\x41\x1B\x64" "ABC" "\x1B\x65\x1B\x40\n"},
        {"a QR code aligned left", R"({"type":"qr","data":"ABC","align":"left","width_percent":40})", "", 34,
         "\x1B\x64" "ABC" "\x1B\x65\x1B\x40\n"},
        {"QR data loses its escapes", R"({"type":"qr","data":"A\u001bB","align":"right","width_percent":40})", "",
         34, "\x1B\x64" "AB" "\x1B\x65\x1B\x40\n"},
        {"footer lines unstyled and uncut", "", R"("Välkommen åter!",")" + std::string(40, 'x') + R"(")", 34,
         "V\xE4lkommen \xE5ter!\n" + std::string(40, 'x') + "\n"},
        {"an enlarged row on a one-cell line", R"({"type":"text","style":"dbl_size","columns":["A"]})", "", 1,
         big_on + style_off + "\n"},
    };
    for (const auto& c : cases) {
        const auto bytes = samport_printer::render_receipt_layout(layout_of(c.rows, c.footer), c.width);
        EXPECT_EQ(hex_bytes(as_string(bytes)), hex_bytes(start + c.printed + end)) << c.name;
    }
}

TEST(terminal_text, the_encoder_removes_every_escape_and_keeps_other_bytes) {
    EXPECT_EQ(hex_bytes(as_string(samport_printer::encode("\x1b\x1b" "a\x1d\n\xC3\x85\xE2\x82\xAC"))),
              "61 1D 0A C5 3F");
}

}  // namespace

// The sample receipt as the terminal's printer gets it. The end-to-end check
// of the printer service compares what the scripted terminal received with
// this same file, so the two together show that the terminal is sent exactly
// what the renderer makes. VEXO_WRITE_GOLDEN=1 writes the file instead.
TEST(terminal_text, the_sample_receipt_equals_its_golden) {
    const std::filesystem::path source(VEXO_SOURCE_DIR);
    const auto layout = receipt_layout_types::from_json_text(pellico_test::fixture("qr_receipt.json"));
    ASSERT_TRUE(layout) << layout.error().message;
    const auto bytes = samport_printer::render_receipt_layout(*layout, 34);
    const auto golden = source / "tests/pellico/golden/qr_receipt_terminal.bin";
    if (std::getenv("VEXO_WRITE_GOLDEN") != nullptr) {
        std::ofstream(golden, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_EQ(as_string(bytes), testing_support::TempDir::read(golden));
}
