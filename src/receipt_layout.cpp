#include "src/receipt_layout.hpp"

namespace tovarn::receipt_layout {

std::string_view align_name(Align align) {
    switch (align) {
        case Align::Left: return "left";
        case Align::Right: return "right";
        case Align::Center: return "center";
    }
    return "left";
}

}  // namespace tovarn::receipt_layout
