#include "src/receipt_layout.hpp"

namespace tovarn::receipt_layout {

std::string_view align_name(Align align) {
    switch (align) {
        case Align::Left:
            return "left";
        case Align::Right:
            return "right";
        case Align::Center:
            return "center";
    }
    return "left";
}

std::optional<Align> align_from_name(std::string_view name) {
    for (const Align a : {Align::Left, Align::Right, Align::Center}) {
        if (name == align_name(a)) return a;
    }
    return std::nullopt;
}

}  // namespace tovarn::receipt_layout
