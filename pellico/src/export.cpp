#include "pellico/src/export.hpp"

namespace pellico::export_ {

// Stand-in until the export archive lands: refuse rather than report "nothing to move".
base::Result<std::size_t, std::string> migrate_flat_files(const std::filesystem::path& /*export_dir*/) {
    return base::fail("exportarkivet kan inte flyttas i den här versionen");
}

}  // namespace pellico::export_
