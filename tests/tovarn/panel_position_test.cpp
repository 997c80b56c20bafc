#include <gtest/gtest.h>

#include <string>

#include "src/panel_position.hpp"

namespace {

using tovarn::panel_position::derived_scancode;

TEST(panel_position, every_position_id_gives_its_scancode) {
    struct Case {
        const char* id;
        std::int32_t scancode;
    };
    const Case cases[] = {
        {"num0", 200},          {"num1", 201},       {"num2", 202},       {"num3", 203},
        {"num4", 204},          {"num5", 205},       {"num6", 206},       {"num7", 207},
        {"num8", 208},          {"num9", 209},       {"subtotal", 210},   {"pay", 211},
        {"cancel", 212},        {"pay-card", 214},   {"pay-swish", 215},  {"pay-invoice", 216},
        {"yes", 300},           {"no", 301},         {"x-report", 400},   {"z-report", 401},
        {"journal-print", 402}, {"receipt", 403},    {"tab-select", 404}, {"pos-c", 20000},
        {"pos-g1-11", 20001},   {"pos-g2", 20002},   {"pos-h2-4", 20003}, {"pos-h3-1", 20004},
        {"pos-h3-2", 20005},    {"pos-h3-3", 20006}, {"pos-h3-4", 20007},
    };
    static_assert(std::size(cases) == 31);
    for (const auto& c : cases) {
        EXPECT_EQ(derived_scancode(c.id), c.scancode) << c.id;
        // No fixed position sends the decimal separator or the change fund.
        EXPECT_NE(c.scancode, 213);
        EXPECT_NE(c.scancode, 405);
    }
}

TEST(panel_position, anything_but_the_exact_id_gives_nothing) {
    const std::string ids[] = {
        "NUM0",
        " num0",
        "num0 ",
        "Num9",
        "num10",
        "pa",
        "ye",
        "pos-g1-1",
        "pos-g1",
        "pos-g1-12",
        "pos-h2-1",
        "pos-h3-5",
        "a-report",
        "y-report",
        "pos-",
        "p",
        "",
        "abcdefghijkl",
        "journal-prints",
        "pos-h2-4\n",
        std::string("num0\0", 5),
        "decimal",
        "change-fund",
    };
    for (const auto& id : ids) EXPECT_EQ(derived_scancode(id), std::nullopt) << id;
}

}  // namespace
