#pragma once

#include <filesystem>
#include <string>

#include "base/src/result.hpp"

// Which till this is, beyond the designation the operator chose: made once
// for a data directory and kept in it, so that two tills given the same
// designation are still told apart by the value-document register.
namespace tovarn::till_identity {

inline constexpr const char* kFileName = "till_identity.json";

struct TillIdentity {
    std::string id;  // 32 lower-case hexadecimal digits
};

// The identity kept in the data directory, made when there is none. The file
// also names the host and the folder it was made for: a file that names
// another was copied or moved with the folder, and a new identity is made, so
// that a copy never passes for the till it was copied from.
base::Result<TillIdentity, std::string> load_or_make(const std::filesystem::path& data_dir);

}  // namespace tovarn::till_identity
