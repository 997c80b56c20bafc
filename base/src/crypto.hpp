#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/src/result.hpp"

// What password and key checks share: digests, random keys and a comparison
// whose time does not tell where two secrets differ.
namespace base {

// The bytes as lower-case hexadecimal digits, two per byte in order.
std::string hex_lower(std::string_view bytes);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// `count` bytes from the system's source of random bytes; the error is
// OpenSSL's text.
Result<std::string, Error> random_bytes(std::size_t count);

// Whether two secrets have the same length and bytes, every byte compared.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace base
