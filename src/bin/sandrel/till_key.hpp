#pragma once

#include <string>

#include "base/src/result.hpp"
#include "src/data_paths.hpp"
#include "src/http_util.hpp"

// The till key: the bearer token with which tills on other machines reach
// the value-document register. It lives in kassanyckel.txt, readable by its
// owner only, and is made when there is none; it is never printed nor sent.
namespace sandrel::tillgodoregister {

// The key, read anew at every call; a missing or blank file gets a new key
// (32 lower-case hexadecimal digits and a line feed). A file that exists but
// cannot be read is reported ("{path}: {error}") and left as it is, since a
// new key would lock out every till holding the old one.
base::Result<std::string, std::string> till_key(const tovarn::data_paths::DataPaths& paths);

// Whether the Authorization header carries the till key ("Bearer " and the
// key). Only reads the key: a missing one is made by the start-up and by a
// request that passed, never by one that may be refused.
bool has_till_key(const tovarn::http_util::RequestHead& head, const tovarn::data_paths::DataPaths& paths);

}  // namespace sandrel::tillgodoregister
