#pragma once

#include <string>
#include <string_view>

#include "base/src/result.hpp"

// Standard-alphabet Base64 with "=" padding. Decoding is strict: padding must be
// present and canonical, unused bits must be zero, and no other character (line
// breaks included) is allowed. Hand-written because its error texts are part of
// what the setup program's users see.
namespace base::base64 {

std::string encode(std::string_view bytes);

// Errors: "Invalid symbol {byte}, offset {i}.", "Invalid input length: {n}",
// "Invalid last symbol {byte}, offset {i}.", "Invalid padding".
Result<std::string, Error> decode(std::string_view text);

// The same alphabet with no padding at all, as some devices send it: a '='
// is an invalid symbol, and a last group of two or three symbols is whole.
Result<std::string, Error> decode_unpadded(std::string_view text);

}  // namespace base::base64
