#include "samport/src/signing.hpp"

#include <array>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "base/src/base64.hpp"

namespace samport {

std::string keyed_hash(std::string_view secret_key, const std::vector<std::string_view>& parts) {
    std::string signed_bytes(secret_key);
    for (const std::string_view part : parts) {
        signed_bytes += '\n';
        signed_bytes += part;
    }
    signed_bytes += '\n';
    signed_bytes += secret_key;

    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // SHA-256 of bytes in memory cannot fail short of the library missing it.
    if (EVP_Digest(signed_bytes.data(), signed_bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        length = 0;
    }
    OPENSSL_cleanse(signed_bytes.data(), signed_bytes.size());
    return base::base64::encode(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

bool verify_server_authorization(std::string_view secret_key, std::string_view method,
                                 std::string_view signed_path, std::string_view header, std::uint16_t status,
                                 std::string_view body) {
    // Exactly three fields split at single spaces: an empty field counts, so a
    // doubled space or one at either end leaves more than three.
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t space = header.find(' ', start);
        fields.push_back(header.substr(start, space == std::string_view::npos ? space : space - start));
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    if (fields.size() != 3 || fields[0] != kHashScheme) return false;
    const std::string status_text = std::to_string(status);
    const std::string expected = keyed_hash(secret_key, {fields[1], method, signed_path, status_text, body});
    // Constant time, so that an answer's timing says nothing of the right hash.
    return fields[2].size() == expected.size() &&
           CRYPTO_memcmp(fields[2].data(), expected.data(), expected.size()) == 0;
}

}  // namespace samport
