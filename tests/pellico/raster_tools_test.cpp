#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tests/pellico/fixtures.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::run_command;
using testing_support::shell_quoted;

const std::string tools = PELLICO_TOOLS_DIR;
using pellico_test::fixture_qr_data;
using pellico_test::kQrReceipt;

std::string scanned(const std::filesystem::path& pbm) {
    const auto result = run_command("zbarimg --raw -q --nodbus -Sbinary " + shell_quoted(pbm.string()));
    EXPECT_EQ(result.status, 0) << pbm;
    return result.output;
}

// The receipt as printed scans back to the very bytes of its QR data, at both
// paper widths, straight from the raster and from the ESC/POS bands a printer
// would receive.
TEST(raster_tools, the_fixtures_qr_code_scans_back_exactly) {
    const std::string data = fixture_qr_data();
    ASSERT_NE(data.find("åäö"), std::string::npos);
    testing_support::TempDir dir;
    for (const std::string width : {"576", "384"}) {
        const auto pbm = dir.path() / ("out" + width + ".pbm");
        const auto escpos = dir.path() / ("escpos" + width + ".bin");
        const auto star = dir.path() / ("star" + width + ".bin");
        const auto rendered =
            run_command(shell_quoted(tools + "/layout_to_pbm") + " " + shell_quoted(kQrReceipt) + " --width " +
                        width + " " + shell_quoted(pbm.string()) + " --escpos " +
                        shell_quoted(escpos.string()) + " --star " + shell_quoted(star.string()));
        ASSERT_EQ(rendered.status, 0) << width;
        EXPECT_EQ(testing_support::TempDir::read(pbm).rfind("P4\n" + width + " ", 0), 0u);
        EXPECT_EQ(scanned(pbm), data) << width;

        for (const auto& captured : {escpos, star}) {
            const auto back = dir.path() / ("back" + width + ".pbm");
            ASSERT_EQ(run_command(shell_quoted(tools + "/escpos_to_pbm") + " " +
                                  shell_quoted(captured.string()) + " " + shell_quoted(back.string()))
                          .status,
                      0);
            EXPECT_EQ(scanned(back), data) << captured;
            // Both widths are whole bytes, so the bands give back the very file.
            EXPECT_EQ(testing_support::TempDir::read(back), testing_support::TempDir::read(pbm)) << captured;
        }
    }
}

TEST(raster_tools, layout_to_pbm_refuses_a_broken_layout) {
    testing_support::TempDir dir;
    const auto broken = dir.write("broken.json", R"({"rows":[]})");
    const auto result =
        run_command(shell_quoted(tools + "/layout_to_pbm") + " " + shell_quoted(broken.string()) +
                    " --width 576 " + shell_quoted((dir.path() / "x.pbm").string()) + " 2>&1");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("missing field `receipt_width` at line 1 column 11"), std::string::npos)
        << result.output;
}

}  // namespace
