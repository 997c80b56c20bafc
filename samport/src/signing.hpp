#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The keyed hash ("Samport-Keyed-Hash-v1") that signs every request to a
// Worldline terminal and every answer from it.
namespace samport {

inline constexpr std::string_view kHashScheme = "Samport-Keyed-Hash-v1";

// Base64 of SHA-256 over the key, each part after a line feed, then a line
// feed and the key again: 44 characters.
std::string keyed_hash(std::string_view secret_key, const std::vector<std::string_view>& parts);

// True when `header` (the answer's Server-Authorization) is exactly
// "Samport-Keyed-Hash-v1 {timestamp} {hash}" and the hash is the one over the
// answer's timestamp, the request's method and signed path, the status and the
// body. Anything malformed is false.
bool verify_server_authorization(std::string_view secret_key, std::string_view method,
                                 std::string_view signed_path, std::string_view header, std::uint16_t status,
                                 std::string_view body);

}  // namespace samport
