#include <gtest/gtest.h>

#include "pellico/src/receipt_layout_types.hpp"

namespace {

namespace types = pellico::receipt_layout_types;

// The printer service reads request bodies with the till's reader.
TEST(layout_reader, the_printer_service_reads_the_tills_layouts) {
    auto layout = types::from_json_text(
        R"({"receipt_width":"flexible","rows":[{"type":"qr","data":"57","align":"right","width_percent":30}],)"
        R"("document_number":57,"footer":["Tack!"]})");
    ASSERT_TRUE(layout) << layout.error().message;
    ASSERT_EQ(layout->rows.size(), 1u);
    const auto& qr = std::get<types::QrRow>(layout->rows[0]);
    EXPECT_EQ(qr.align, types::Align::Right);
    EXPECT_EQ(qr.width_percent, 30.0);
    EXPECT_EQ(layout->footer, std::vector<std::string>{"Tack!"});

    const types::LayoutReadError refused = types::from_json_text(R"({"rows":[]})").error();
    EXPECT_EQ(refused.message, "missing field `receipt_width` at line 1 column 11");
}

}  // namespace
