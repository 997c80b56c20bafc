#include "samport/src/config.hpp"

#include <fmt/format.h>

namespace samport {

base::Result<SamportConfig, std::string> SamportConfig::load(
    const std::filesystem::path& path, const std::optional<std::string>& /*terminal_url*/) {
    return base::fail(fmt::format("{}: no card payment provider configured", path.string()));
}

}  // namespace samport
