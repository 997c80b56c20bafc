#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "src/receipt_layout_json.hpp"
#include "tests/support/temp_dir.hpp"

// The hand-written goldens of the printout builders, in tests/receipt_layout/golden.
namespace testing_support {

inline std::filesystem::path layout_golden_dir() {
    return std::filesystem::path(VEXO_SOURCE_DIR) / "tests/receipt_layout/golden";
}

inline std::string layout_golden(const std::string& name) {
    return TempDir::read(layout_golden_dir() / name);
}

// Built byte for byte as written by hand, and the printer service's reading of
// those bytes writes them again unchanged.
inline void expect_layout_golden(const tovarn::receipt_layout::ReceiptLayout& built, const std::string& name) {
    using tovarn::receipt_layout::from_json_text;
    using tovarn::receipt_layout::to_json_text;
    const std::string expected = layout_golden(name);
    ASSERT_FALSE(expected.empty()) << name;
    EXPECT_EQ(to_json_text(built), expected) << name;
    auto reread = from_json_text(expected);
    ASSERT_TRUE(reread) << name << ": " << reread.error().message;
    EXPECT_EQ(to_json_text(*reread), expected) << name;
}

}  // namespace testing_support
