#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::http {

// A file request routed to its folder: `path` is resolved below `root` by
// the static file server, which keeps it inside.
struct StaticTarget {
    std::filesystem::path root;
    std::string path;
    std::string_view headers = {};  // whole header lines for serve_static
};

// Where a GET of a file goes, or nothing when it is not served (404). The
// query is dropped; /config/ serves only the panel's own files and button
// images; /customer and /gl serve the customer display and the GL client
// beside web_client; everything else comes from web_client.
std::optional<StaticTarget> static_target(std::string_view request_path,
                                          const std::filesystem::path& web_client_dir,
                                          const std::filesystem::path& config_dir);

}  // namespace morvane::http
