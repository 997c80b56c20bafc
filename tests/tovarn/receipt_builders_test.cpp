#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "src/receipt_layout/kopia.hpp"
#include "src/receipt_layout_json.hpp"
#include "src/receipt_layout_rows.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace tovarn::receipt_layout;

const std::filesystem::path kGoldenDir = std::filesystem::path(VEXO_SOURCE_DIR) / "tests/receipt_layout/golden";

std::string golden(const std::string& name) { return testing_support::TempDir::read(kGoldenDir / name); }

// Built byte for byte as written by hand, and the printer service's reading of
// those bytes writes them again unchanged.
void expect_golden(const ReceiptLayout& built, const std::string& name) {
    const std::string expected = golden(name);
    ASSERT_FALSE(expected.empty()) << name;
    EXPECT_EQ(to_json_text(built), expected) << name;
    auto reread = from_json_text(expected);
    ASSERT_TRUE(reread) << name << ": " << reread.error().message;
    EXPECT_EQ(to_json_text(*reread), expected) << name;
}

ReceiptLayout stored_receipt() {
    auto stored = from_json_text(golden("receipt_logo_cash.json"));
    EXPECT_TRUE(stored) << stored.error().message;
    return stored ? *stored : ReceiptLayout{};
}

TEST(receipt_builders, a_copy_has_kopia_for_kvitto_after_the_logo_and_its_own_control_code) {
    expect_golden(kopia::build_receipt_copy_layout(stored_receipt(), "XYZ789;UVW012", "2024-05-02 14:03"),
                  "copy_logo.json");
}

TEST(receipt_builders, a_copy_without_title_starts_with_the_banner_and_keeps_number_and_footer) {
    auto stored = from_json_text(
        R"({"receipt_width":"flexible","rows":[{"type":"text","style":"dbl_size","columns":["Kvitto"],"align":"center"},)"
        R"({"type":"text","style":"normal","columns":["Kaffe","25:00"],"tabs_percent":[0,85],"alignments":["left","right"]}],)"
        R"("footer":["Välkommen åter"],"document_number":12})");
    ASSERT_TRUE(stored) << stored.error().message;
    expect_golden(kopia::build_receipt_copy_layout(*stored, "", "2024-05-02 14:03"), "copy_no_title.json");
}

TEST(receipt_builders, only_the_first_kvitto_row_becomes_the_banner) {
    const ReceiptLayout stored{"80mm",
                               {text_row_2col("normal", 0, 85, Align::Left, Align::Right, "KVITTO", "1:00"),
                                text_row_1col("normal", "KVITTO", Align::Left),
                                text_row_1col("dbl_size", "KVITTO", Align::Center)},
                               -3,
                               {}};
    const auto copy = kopia::build_receipt_copy_layout(stored, "ABC", "2024-01-01 00:00");
    const auto kopia_banner = text_row_1col("dbl_size", "KOPIA", Align::Center);
    ASSERT_EQ(copy.rows.size(), 8u);
    EXPECT_EQ(copy.rows[0], stored.rows[0]);  // two columns: not the title
    EXPECT_EQ(copy.rows[1], ReceiptRow(kopia_banner));
    EXPECT_EQ(copy.rows[2], stored.rows[2]);
    EXPECT_EQ(copy.rows[5], ReceiptRow(text_row_1col("normal", "Kontrollkod kopia:", Align::Left)));
    EXPECT_EQ(copy.rows[6], ReceiptRow(text_row_1col("normal", "ABC", Align::Left)));
    EXPECT_EQ(copy.rows[7], ReceiptRow(kopia_banner));
    EXPECT_EQ(copy.receipt_width, "80mm");
    EXPECT_EQ(copy.document_number, -3);
}

TEST(receipt_builders, the_goldens_are_json_to_jq) {
    const std::string command = "jq -e . " + (kGoldenDir / "*.json").string() + " > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
