#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/result.hpp"
#include "discovery/src/mdns_event.hpp"

namespace discovery {

struct AnnounceError {
    std::string message;  // "ingen port i \"localhost\"", "mDNS: ..."
};

// One live mDNS registration: the service is answered for and announced while
// this is held; releasing it says goodbye on the network.
class Announcement {
  public:
    Announcement(Announcement&&) noexcept;
    Announcement& operator=(Announcement&&) noexcept;
    ~Announcement();

  private:
    struct Impl;
    explicit Announcement(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;

    friend base::Result<std::optional<Announcement>, AnnounceError> announce(std::string_view,
                                                                             std::string_view,
                                                                             const TxtProperties&);
};

// Announces the server bound to `bind_address` ("0.0.0.0:8092") as an instance
// of `service_type` ("_vexo-setup._tcp.local.") on this machine's host name.
// Nothing when the server is bound to a loopback address; an error, never an
// end of the program, when the port is unusable or mDNS cannot start.
base::Result<std::optional<Announcement>, AnnounceError> announce(std::string_view service_type,
                                                                  std::string_view bind_address,
                                                                  const TxtProperties& txt);

// The port after the last ':' of a bind address: an optional '+' and decimal
// digits up to 65535; else "ingen port i {}" with the address quoted.
base::Result<std::uint16_t, AnnounceError> bind_port(std::string_view bind_address);

// The host name to announce under: COMPUTERNAME, else the file, else HOSTNAME,
// the first that exists, trimmed; "vexo" when that one is blank.
std::string mdns_host_name(const std::filesystem::path& hostname_file = "/etc/hostname");

}  // namespace discovery
