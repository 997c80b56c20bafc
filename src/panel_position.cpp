#include "src/panel_position.hpp"

#include <array>

namespace tovarn::panel_position {
namespace {

struct Position {
    std::string_view id;
    std::int32_t scancode;
};

// The named positions send the till's fixed function codes; the free "pos-"
// positions send codes that mean nothing until a key binding gives them a
// function. No position sends 213 (decimal separator) or 405 (change fund).
constexpr std::array<Position, 31> kPositions{{
    {"num0", 200},          {"num1", 201},       {"num2", 202},       {"num3", 203},
    {"num4", 204},          {"num5", 205},       {"num6", 206},       {"num7", 207},
    {"num8", 208},          {"num9", 209},       {"subtotal", 210},   {"pay", 211},
    {"cancel", 212},        {"pay-card", 214},   {"pay-swish", 215},  {"pay-invoice", 216},
    {"yes", 300},           {"no", 301},         {"x-report", 400},   {"z-report", 401},
    {"journal-print", 402}, {"receipt", 403},    {"tab-select", 404}, {"pos-c", 20000},
    {"pos-g1-11", 20001},   {"pos-g2", 20002},   {"pos-h2-4", 20003}, {"pos-h3-1", 20004},
    {"pos-h3-2", 20005},    {"pos-h3-3", 20006}, {"pos-h3-4", 20007},
}};

}  // namespace

std::optional<std::int32_t> derived_scancode(std::string_view id) {
    // string_view equality compares the lengths before any byte.
    for (const auto& p : kPositions) {
        if (p.id == id) return p.scancode;
    }
    return std::nullopt;
}

}  // namespace tovarn::panel_position
