#pragma once

#include <cstdint>

namespace tovarn::receipt_layout {

// Horizontal placement of printed text, images and codes; in JSON "left",
// "right" and "center". The panel layout's text widgets share it.
enum class Align : std::uint8_t { Left, Right, Center };

}  // namespace tovarn::receipt_layout
