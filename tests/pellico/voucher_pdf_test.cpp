#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "pellico/src/embedded_fonts.hpp"
#include "pellico/src/voucher_pdf.hpp"
#include "tests/pellico/fixtures.hpp"
#include "tests/pellico/text_bytes.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace pellico;
using pellico_test::hex_bytes;
using pellico_test::layout_of;
using receipt_layout_types::ReceiptLayout;
using receipt_layout_types::TextRow;

using pellico_test::fixture;

ReceiptLayout fixture_layout(const std::string& name) {
    auto layout = receipt_layout_types::from_json_text(fixture(name));
    EXPECT_TRUE(layout) << name;
    return layout ? *layout : ReceiptLayout{};
}

// The page's content stream, as object 4 holds it.
std::string content_of(const std::string& pdf) {
    const std::string head = "\n4 0 obj\n<< /Length ";
    const auto at = pdf.find(head);
    if (at == std::string::npos) return "(no object 4)";
    const auto length_at = at + head.size();
    const std::size_t length = std::stoul(pdf.substr(length_at));
    const auto data = pdf.find(" >>\nstream\n", length_at) + 11;
    EXPECT_EQ(pdf.substr(data + length, 10), "\nendstream") << "object 4's length";
    return pdf.substr(data, length);
}

std::string frame(const std::string& numbers) { return "0.5 w\n" + numbers + " re S\nBT\n"; }

TEST(voucher_pdf, content_streams_of_the_examples) {
    struct Case {
        std::string name;
        std::string rows;
        std::string content;
    };
    const std::string row_pair =
        R"({"type":"text","style":"header","columns":["Butik"]},{"type":"text","style":"normal","columns":["Kassa"]})";
    const std::vector<Case> cases = {
        {"no text rows", "", frame("184.25 781.89 226.77 20.00") + "ET\n"},
        {"images and QR codes take no room",
         R"({"type":"image","source":"logo","align":"center","width_percent":40},
            {"type":"qr","data":"x","align":"center","width_percent":40})",
         frame("184.25 781.89 226.77 20.00") + "ET\n"},
        {"one centred row", R"({"type":"text","style":"normal","columns":["Kvitto"],"align":"center"})",
         frame("184.25 769.74 226.77 32.15") + "/F1 9.00 Tf\n100 Tz\n1 0 0 1 281.38 779.74 Tm\n(Kvitto) Tj\nET\n"},
        {"a header, then a normal row writes the font again", row_pair,
         frame("184.25 754.89 226.77 47.00") +
             "/F2 11.00 Tf\n100 Tz\n1 0 0 1 194.25 777.04 Tm\n(Butik) Tj\n"
             "/F1 9.00 Tf\n100 Tz\n1 0 0 1 194.25 764.89 Tm\n(Kassa) Tj\nET\n"},
        {"rows in one style write the font once",
         R"({"type":"text","style":"normal","columns":["a"]},{"type":"text","style":"other","columns":["b"]})",
         frame("184.25 757.59 226.77 44.30") +
             "/F1 9.00 Tf\n100 Tz\n1 0 0 1 194.25 779.74 Tm\n(a) Tj\n1 0 0 1 194.25 767.59 Tm\n(b) Tj\nET\n"},
        {"bold alone changes the font",
         R"({"type":"text","style":"normal","columns":["a"]},{"type":"text","style":"bold_total","columns":["b"]})",
         frame("184.25 757.59 226.77 44.30") +
             "/F1 9.00 Tf\n100 Tz\n1 0 0 1 194.25 779.74 Tm\n(a) Tj\n"
             "/F2 9.00 Tf\n100 Tz\n1 0 0 1 194.25 767.59 Tm\n(b) Tj\nET\n"},
        {"double size, right-aligned", R"({"type":"text","style":"dbl_size","columns":["AB"],"align":"right"})",
         frame("184.25 757.59 226.77 44.30") + "/F1 18.00 Tf\n200 Tz\n1 0 0 1 357.68 767.59 Tm\n(AB) Tj\nET\n"},
        {"double width and double height",
         R"({"type":"text","style":"dbl_width","columns":["a"]},{"type":"text","style":"dbl_height","columns":["b"]})",
         frame("184.25 745.44 226.77 56.45") +
             "/F1 9.00 Tf\n200 Tz\n1 0 0 1 194.25 779.74 Tm\n(a) Tj\n"
             "/F1 18.00 Tf\n100 Tz\n1 0 0 1 194.25 755.44 Tm\n(b) Tj\nET\n"},
        {"two columns, the second ending at the strip's edge",
         R"({"type":"text","style":"normal","columns":["Vara","198,00"],"tabs_percent":[0,70],
             "alignments":["left","right"]})",
         frame("184.25 769.74 226.77 32.15") +
             "/F1 9.00 Tf\n100 Tz\n1 0 0 1 194.25 779.74 Tm\n(Vara) Tj\n1 0 0 1 368.52 779.74 Tm\n(198,00) Tj\nET\n"},
        {"a long first column pushes the second along",
         R"({"type":"text","style":"normal","columns":[")" + std::string(70, 'x') + R"(","198,00"],
             "tabs_percent":[0,70],"alignments":["left","right"]})",
         frame("184.25 769.74 226.77 32.15") + "/F1 9.00 Tf\n100 Tz\n1 0 0 1 194.25 779.74 Tm\n(" +
             std::string(70, 'x') + ") Tj\n1 0 0 1 573.55 779.74 Tm\n(198,00) Tj\nET\n"},
        {"a centred column, an empty one and a bold one; the row as high as its largest",
         R"({"type":"text","style":"normal","columns":["a","","b"],"tabs_percent":[0,50,75],
             "alignments":["center"],"column_styles":[null,null,"header"]})",
         frame("184.25 767.04 226.77 34.85") +
             "/F1 9.00 Tf\n100 Tz\n1 0 0 1 243.24 777.04 Tm\n(a) Tj\n"
             "/F2 11.00 Tf\n100 Tz\n1 0 0 1 349.33 777.04 Tm\n(b) Tj\nET\n"},
        {"parentheses and backslashes escaped, the euro sign as '?'",
         R"({"type":"text","style":"normal","columns":["Pris (inkl. moms) 10\\5"]},
            {"type":"text","style":"normal","columns":["€ åäö"]})",
         frame("184.25 757.59 226.77 44.30") +
             "/F1 9.00 Tf\n100 Tz\n1 0 0 1 194.25 779.74 Tm\n(Pris \\(inkl. moms\\) 10\\\\5) Tj\n"
             "1 0 0 1 194.25 767.59 Tm\n(? \xE5\xE4\xF6) Tj\nET\n"},
    };
    for (const auto& c : cases) {
        const auto rendered = voucher_pdf::render_voucher_pdf(layout_of(c.rows));
        EXPECT_EQ(content_of(rendered.pdf), c.content) << c.name;
        EXPECT_FALSE(rendered.overflowed) << c.name;
    }
}

TEST(voucher_pdf, rows_below_the_last_line_go_with_the_whole_footer) {
    std::string rows;
    for (int k = 1; k <= 70; ++k) {
        if (k > 1) rows += ',';
        rows += R"({"type":"text","style":"normal","columns":["rad )" + std::to_string(k) + R"("]})";
    }
    const auto rendered = voucher_pdf::render_voucher_pdf(layout_of(rows, R"("Sidfot")"));
    EXPECT_TRUE(rendered.overflowed);
    const auto content = content_of(rendered.pdf);
    EXPECT_EQ(content.rfind(frame("184.25 40.00 226.77 761.89"), 0), 0u) << content.substr(0, 60);
    // 61 rows fit above the lowest baseline, 50.
    EXPECT_NE(content.find("1 0 0 1 194.25 50.74 Tm\n(rad 61) Tj\nET\n"), std::string::npos);
    EXPECT_EQ(content.find("(rad 62)"), std::string::npos);
    EXPECT_EQ(content.find("Sidfot"), std::string::npos);

    // The footer follows the rows, left-aligned and plain, while it fits.
    const auto fits = voucher_pdf::render_voucher_pdf(layout_of(
        R"({"type":"text","style":"header","columns":["Z"]})", R"("Tack",")" + std::string(50, 'y') + "\""));
    EXPECT_FALSE(fits.overflowed);
    EXPECT_NE(content_of(fits.pdf).find("/F1 9.00 Tf\n100 Tz\n1 0 0 1 194.25 764.89 Tm\n(Tack) Tj\n"
                                        "1 0 0 1 194.25 752.74 Tm\n(" + std::string(50, 'y') + ") Tj\n"),
              std::string::npos)
        << content_of(fits.pdf);
}

TEST(voucher_pdf, tab_stops_that_are_no_finite_numbers_count_as_zero) {
    TextRow row;
    row.style = "normal";
    row.columns = {"a", "b", "c"};
    row.tabs_percent = {std::numeric_limits<double>::quiet_NaN(), 1e39, -5};
    ReceiptLayout layout{"80mm", {row}, 0, {}};
    const auto content = content_of(voucher_pdf::render_voucher_pdf(layout).pdf);
    EXPECT_EQ(content, frame("184.25 769.74 226.77 32.15") +
                           "/F1 9.00 Tf\n100 Tz\n1 0 0 1 194.25 779.74 Tm\n(a) Tj\n"
                           "1 0 0 1 199.67 779.74 Tm\n(b) Tj\n1 0 0 1 205.09 779.74 Tm\n(c) Tj\nET\n");
    // Also a stop whose product overflows a float.
    layout.rows[0] = TextRow{"normal", {"a", "b"}, std::nullopt, {0, 3e38}, {}, {}, std::nullopt};
    const auto big = content_of(voucher_pdf::render_voucher_pdf(layout).pdf);
    EXPECT_EQ(big.find("inf"), std::string::npos) << big;
    EXPECT_EQ(big.find("nan"), std::string::npos) << big;
}

std::size_t offset_after(const std::string& text, const std::string& marker) {
    const auto at = text.find(marker);
    return at == std::string::npos ? std::string::npos : at + marker.size();
}

TEST(voucher_pdf, the_file_is_laid_out_byte_for_byte) {
    const auto pdf = voucher_pdf::render_voucher_pdf(fixture_layout("voucher.json")).pdf;
    EXPECT_EQ(hex_bytes(pdf.substr(0, 15)), hex_bytes("%PDF-1.4\n\x25\xE2\xE3\xCF\xD3\n"));
    const std::string catalog = "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    EXPECT_EQ(pdf.substr(15, catalog.size()), catalog);

    // Every entry of the cross-reference table points at its object.
    const auto startxref = offset_after(pdf, "startxref\n");
    ASSERT_NE(startxref, std::string::npos);
    const std::size_t xref = std::stoul(pdf.substr(startxref));
    ASSERT_EQ(pdf.substr(xref, 30), "xref\n0 11\n0000000000 65535 f \n");
    for (int n = 1; n <= 10; ++n) {
        const std::string entry = pdf.substr(xref + 30 + 20 * static_cast<std::size_t>(n - 1), 20);
        ASSERT_EQ(entry.substr(10), " 00000 n \n") << n;
        const std::size_t offset = std::stoul(entry.substr(0, 10));
        EXPECT_EQ(pdf.substr(offset, std::to_string(n).size() + 6), std::to_string(n) + " 0 obj") << n;
    }
    EXPECT_EQ(pdf.substr(xref + 30 + 200), "trailer\n<< /Size 11 /Root 1 0 R >>\nstartxref\n" +
                                               std::to_string(xref) + "\n%%EOF\n");

    // The page, the fonts and their descriptors.
    EXPECT_NE(pdf.find("3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Resources << /Font "
                       "<< /F1 5 0 R /F2 6 0 R >> >> /Contents 4 0 R >>\nendobj\n"),
              std::string::npos);
    std::string widths = "[602";
    for (int i = 1; i < 224; ++i) widths += " 602";
    widths += "]";
    for (const auto& [n, face, descriptor] : {std::tuple{5, "DejaVuSansMono", 7}, {6, "DejaVuSansMono-Bold", 8}}) {
        EXPECT_NE(pdf.find(std::to_string(n) + " 0 obj\n<< /Type /Font /Subtype /TrueType /BaseFont /" + face +
                           " /FirstChar 32 /LastChar 255 /Widths " + widths + " /FontDescriptor " +
                           std::to_string(descriptor) + " 0 R /Encoding /WinAnsiEncoding >>\nendobj\n"),
                  std::string::npos)
            << face;
    }
    EXPECT_NE(pdf.find("7 0 obj\n<< /Type /FontDescriptor /FontName /DejaVuSansMono /Flags 33 /FontBBox [-559 -375 "
                       "718 1028] /ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 700 /StemV 80 /MissingWidth "
                       "602 /FontFile2 9 0 R >>\nendobj\n"),
              std::string::npos);
    EXPECT_NE(pdf.find("8 0 obj\n<< /Type /FontDescriptor /FontName /DejaVuSansMono-Bold /Flags 33 /FontBBox [-447 "
                       "-394 732 1041] /ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 700 /StemV 140 "
                       "/MissingWidth 602 /FontFile2 10 0 R >>\nendobj\n"),
              std::string::npos);
    // The font files whole and unchanged.
    for (const auto& [n, font] : {std::pair{9, embedded_fonts::dejavu_sans_mono()},
                                  std::pair{10, embedded_fonts::dejavu_sans_mono_bold()}}) {
        const std::string size = std::to_string(font.size());
        const auto data = offset_after(pdf, std::to_string(n) + " 0 obj\n<< /Length " + size + " /Length1 " + size +
                                                " >>\nstream\n");
        ASSERT_NE(data, std::string::npos) << n;
        EXPECT_TRUE(pdf.compare(data, font.size(), reinterpret_cast<const char*>(font.data()), font.size()) == 0);
        EXPECT_EQ(pdf.substr(data + font.size(), 18), "\nendstream\nendobj\n");
    }
}

// The file as PDF readers see it.
TEST(voucher_pdf, readers_find_one_valid_a4_page_with_both_fonts_embedded) {
    testing_support::TempDir dir;
    struct Case {
        std::string name;
        ReceiptLayout layout;
        std::vector<std::string> shown;
        std::vector<std::string> missing;
    };
    const std::vector<Case> cases = {
        {"voucher.json",
         fixture_layout("voucher.json"),
         {"VERIFIKAT Z0042", "Pris (inkl. moms) 10\\5", "Kafé Åkerö, Växjö", "Räksmörgås åäö ÅÄÖ", "Växel i ?",
          "3001 Försäljning"},
         {"BILD"}},
        {"voucher_long.json", fixture_layout("voucher_long.json"), {"LÅNGT VERIFIKAT", "Rad 59 åäö"},
         {"Sidfot", "Rad 60"}},
        {"empty", ReceiptLayout{"80mm", {}, 0, {}}, {}, {}},
    };
    for (const auto& c : cases) {
        const auto file = dir.write(c.name + ".pdf", voucher_pdf::render_voucher_pdf(c.layout).pdf).string();
        const auto check = testing_support::run_command("qpdf --check " + file + " 2>&1");
        EXPECT_EQ(check.status, 0) << c.name << ": " << check.output;
        EXPECT_NE(check.output.find("No syntax or stream encoding errors found"), std::string::npos) << check.output;

        const auto fonts = testing_support::run_command("pdffonts " + file);
        std::vector<std::string> found;
        std::istringstream lines(fonts.output);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string name, type, encoding, embedded;
            words >> name >> type >> encoding >> embedded;
            if (name.starts_with("DejaVu")) found.push_back(name + " " + type + " " + encoding + " " + embedded);
        }
        EXPECT_EQ(found, (std::vector<std::string>{"DejaVuSansMono TrueType WinAnsi yes",
                                                   "DejaVuSansMono-Bold TrueType WinAnsi yes"}))
            << c.name << ": " << fonts.output;

        // pdfinfo's lines with the padding after the colon taken out.
        const auto info = testing_support::run_command("pdfinfo " + file + " | sed 's/:  */: /'");
        for (const std::string line : {"\nPages: 1\n", "\nPage size: 595.28 x 841.89 pts (A4)\n",
                                       "\nPDF version: 1.4\n"}) {
            EXPECT_NE(info.output.find(line), std::string::npos) << c.name << ": " << info.output;
        }

        const auto text = testing_support::run_command("pdftotext -layout " + file + " -");
        EXPECT_EQ(text.status, 0) << c.name;
        for (const auto& shown : c.shown) EXPECT_NE(text.output.find(shown), std::string::npos) << shown;
        for (const auto& missing : c.missing) EXPECT_EQ(text.output.find(missing), std::string::npos) << missing;
    }
}

}  // namespace
