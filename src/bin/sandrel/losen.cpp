#include "src/bin/sandrel/losen.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <sys/socket.h>

#include "base/src/ascii.hpp"
#include "base/src/base64.hpp"
#include "base/src/file_io.hpp"
#include "base/src/utf8.hpp"

namespace sandrel::losen {
namespace {

// The digest that the password must have, lower-cased; nothing while the file
// is missing, unreadable or blank.
std::optional<std::string> expected_digest(const tovarn::data_paths::DataPaths& paths) {
    const auto text = base::read_text_file(paths.setup_password_path);
    if (!text) return std::nullopt;
    const std::string_view digest = base::utf8::trim(*text);
    if (digest.empty()) return std::nullopt;
    std::string lower(digest);
    for (char& c : lower) c = base::ascii::to_lower(c);
    return lower;
}

// The password of Basic credentials: everything after the first ':', or the
// whole text when there is none.
std::optional<std::string> basic_password(std::string_view authorization) {
    constexpr std::string_view kScheme = "Basic ";
    if (!authorization.starts_with(kScheme)) return std::nullopt;
    auto decoded = base::base64::decode(base::utf8::trim(authorization.substr(kScheme.size())));
    if (!decoded || !base::utf8::is_valid(*decoded)) return std::nullopt;
    const auto colon = decoded->find(':');
    return colon == std::string::npos ? std::move(*decoded) : decoded->substr(colon + 1);
}

}  // namespace

bool has_password(const tovarn::http_util::RequestHead& head, const tovarn::data_paths::DataPaths& paths) {
    if (!head.authorization) return false;
    const auto password = basic_password(*head.authorization);
    if (!password) return false;
    const auto expected = expected_digest(paths);
    return expected && base::same_secret(*expected, sha256_hex(*password));
}

void ask_for_password(const tovarn::tcp::Socket& connection) {
    static constexpr std::string_view kAnswer =
        "HTTP/1.1 401 Unauthorized\r\n"
        "WWW-Authenticate: Basic realm=\"Vexo inställningar\", charset=\"UTF-8\"\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "Content-Length: 34\r\n"
        "Connection: close\r\n"
        "\r\n"
        "Inställningarna kräver lösenord";
    (void)tovarn::http_util::send_all(connection.fd(), kAnswer);
}

}  // namespace sandrel::losen
