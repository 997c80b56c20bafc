#include "pellico/src/folder_bounds.hpp"

#include <algorithm>
#include <system_error>

namespace pellico::folder_bounds {

bool leads_outside(const std::filesystem::path& folder, const std::filesystem::path& path) {
    std::error_code error;
    const auto root = std::filesystem::canonical(folder, error);
    if (error) return false;
    const auto resolved = std::filesystem::weakly_canonical(path, error);
    if (error) return true;
    // Compared by components, so /srv/assets2 is not inside /srv/assets.
    const auto [root_end, unused] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    return root_end != root.end();
}

}  // namespace pellico::folder_bounds
