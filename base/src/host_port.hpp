#pragma once

#include <optional>
#include <string_view>

namespace base {

// A socket address as the programs take it, "host:port" or "[v6]:port",
// split at its last colon: the host without its brackets and the port as
// written, which may be empty or no number. None without a colon.
struct HostPort {
    std::string_view host;
    std::string_view port;
};
std::optional<HostPort> split_host_port(std::string_view address);

}  // namespace base
