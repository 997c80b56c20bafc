#pragma once

#include "base/src/crypto.hpp"
#include "src/data_paths.hpp"
#include "src/http_util.hpp"
#include "src/tcp.hpp"

// The setup password that callers on other machines give by HTTP Basic
// authentication. Its SHA-256 digest is read from sandrel_losen.txt at every
// check; the program never writes that file and carries no password of its
// own, so without a digest there no password opens it.
namespace sandrel::losen {

using base::sha256_hex;

// Whether the Authorization header carries the setup password ("Basic ",
// Base64 of "user:password"; the user name does not matter).
bool has_password(const tovarn::http_util::RequestHead& head, const tovarn::data_paths::DataPaths& paths);

// The 401 answer that asks a browser for the password; a write error is dropped.
void ask_for_password(const tovarn::tcp::Socket& connection);

}  // namespace sandrel::losen
