#include "latin1.hpp"

#include "base/src/utf8.hpp"

namespace samport {

std::string latin1(std::string_view text) {
    std::string bytes;
    for (char32_t c : base::utf8::code_points(text)) {
        bytes.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    }
    return bytes;
}

}  // namespace samport
