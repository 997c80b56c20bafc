#pragma once

#include <chrono>
#include <string_view>

#include "base/src/crypto.hpp"
#include "src/data_paths.hpp"
#include "src/http_util.hpp"
#include "src/login_throttle.hpp"
#include "src/tcp.hpp"

// The setup password that callers on other machines give by HTTP Basic
// authentication. Its SHA-256 digest is read from sandrel_losen.txt at every
// check; while that file is missing or blank, the installation's initial
// password (tovarn::initial_password) opens the lock. The program never
// writes the file and carries no password of its own.
namespace sandrel::losen {

using base::sha256_hex;

// Whether the Authorization header carries the setup password ("Basic ",
// Base64 of "user:password"; the user name does not matter). An empty
// `initial_password` is none.
bool has_password(const tovarn::http_util::RequestHead& head, const tovarn::data_paths::DataPaths& paths,
                  std::string_view initial_password);

// Whether some password can open the lock at all.
bool password_is_set(const tovarn::data_paths::DataPaths& paths, std::string_view initial_password);

// What a password check made of a request.
struct Verdict {
    bool passes = false;
    std::chrono::seconds wait{0};  // not zero: the address must wait before its password is looked at
};

// `has_password` for a request from `address`, which counts a wrong password
// (any Basic credentials that do not open the lock) against the address.
// A request without Basic credentials is no try and is not counted.
Verdict try_password(const tovarn::http_util::RequestHead& head, const tovarn::data_paths::DataPaths& paths,
                     std::string_view initial_password, std::string_view address,
                     tovarn::login_throttle::LoginThrottle& throttle);

// The 401 answer that asks a browser for the password; without any password
// set, its text says how to set one. A write error is dropped.
void ask_for_password(const tovarn::tcp::Socket& connection, bool password_set = true);

// The 429 answer to a caller that must wait before it tries again.
void ask_to_wait(const tovarn::tcp::Socket& connection, std::chrono::seconds wait);

}  // namespace sandrel::losen
