#include "src/bin/sandrel/losen.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <sys/socket.h>

#include <fmt/format.h>

#include "base/src/ascii.hpp"
#include "base/src/base64.hpp"
#include "base/src/file_io.hpp"
#include "base/src/utf8.hpp"
#include "src/initial_password.hpp"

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

constexpr std::string_view kBasic = "Basic ";

// The digest of the file, else that of the initial password; nothing when neither is set.
std::optional<std::string> digest_to_match(const tovarn::data_paths::DataPaths& paths,
                                           std::string_view initial_password) {
    if (auto digest = expected_digest(paths)) return digest;
    if (initial_password.empty()) return std::nullopt;
    return sha256_hex(initial_password);
}

// The password of Basic credentials: everything after the first ':', or the
// whole text when there is none.
std::optional<std::string> basic_password(std::string_view authorization) {
    if (!authorization.starts_with(kBasic)) return std::nullopt;
    auto decoded = base::base64::decode(base::utf8::trim(authorization.substr(kBasic.size())));
    if (!decoded || !base::utf8::is_valid(*decoded)) return std::nullopt;
    const auto colon = decoded->find(':');
    return colon == std::string::npos ? std::move(*decoded) : decoded->substr(colon + 1);
}

}  // namespace

bool has_password(const tovarn::http_util::RequestHead& head, const tovarn::data_paths::DataPaths& paths,
                  std::string_view initial_password) {
    if (!head.authorization) return false;
    const auto password = basic_password(*head.authorization);
    if (!password) return false;
    const auto expected = digest_to_match(paths, initial_password);
    return expected && base::same_secret(*expected, sha256_hex(*password));
}

bool password_is_set(const tovarn::data_paths::DataPaths& paths, std::string_view initial_password) {
    return digest_to_match(paths, initial_password).has_value();
}

Verdict try_password(const tovarn::http_util::RequestHead& head, const tovarn::data_paths::DataPaths& paths,
                     std::string_view initial_password, std::string_view address,
                     tovarn::login_throttle::LoginThrottle& throttle) {
    if (!head.authorization || !head.authorization->starts_with(kBasic)) return {};
    if (const auto wait = throttle.admit(address); wait.count() > 0) return {false, wait};
    const bool passes = has_password(head, paths, initial_password);
    if (passes) {
        throttle.succeeded(address);
    } else {
        throttle.failed(address);
    }
    return {passes, std::chrono::seconds{0}};
}

void ask_for_password(const tovarn::tcp::Socket& connection, bool password_set) {
    static constexpr std::string_view kAsked = "Inställningarna kräver lösenord";
    const std::string body = password_set ? std::string(kAsked)
                                          : fmt::format("{}. {} Eller skriv SHA-256 av ett lösenord i "
                                                        "config/sandrel_losen.txt.",
                                                        kAsked, tovarn::initial_password::how_to_set);
    const std::string answer = fmt::format(
        "HTTP/1.1 401 Unauthorized\r\n"
        "WWW-Authenticate: Basic realm=\"Vexo inställningar\", charset=\"UTF-8\"\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "Content-Length: {}\r\n"
        "Connection: close\r\n"
        "\r\n"
        "{}",
        body.size(), body);
    (void)tovarn::http_util::send_all(connection.fd(), answer);
}

void ask_to_wait(const tovarn::tcp::Socket& connection, std::chrono::seconds wait) {
    const std::string body =
        fmt::format("För många felaktiga lösenord - försök igen om {} s", wait.count());
    const std::string answer = fmt::format(
        "HTTP/1.1 429 Too Many Requests\r\n"
        "Retry-After: {}\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "Content-Length: {}\r\n"
        "Connection: close\r\n"
        "\r\n"
        "{}",
        wait.count(), body.size(), body);
    (void)tovarn::http_util::send_all(connection.fd(), answer);
}

}  // namespace sandrel::losen
