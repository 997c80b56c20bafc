#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Whether a request comes from a page of this machine's own server, for the
// servers that trust callers on the same machine.
namespace tovarn::http_util {

// What names this machine besides the loopback names and addresses.
struct MachineNames {
    std::vector<std::string> names;      // host names, compared ignoring ASCII case
    std::vector<std::string> addresses;  // IP addresses as inet_ntop writes them
};

// The machine's host name and that name with ".local", the addresses of its
// interfaces, and `extra`: names or addresses a server adds (the host it was
// told to listen on, the name it announces).
MachineNames this_machine(const std::vector<std::string>& extra = {});

// Whether a Host value ("h", "h:port", "[v6]" or "[v6]:port") names the
// machine: "localhost", a loopback address, or one of `machine`'s names and
// addresses. A name that some DNS points at this machine does not, so a page
// of another site cannot reach the server by rebinding its name; nor does an
// address of another machine, nor the unspecified address.
bool names_machine(std::string_view host, const MachineNames& machine);

// names_machine for this machine as this_machine(extra) sees it now.
bool is_own_host(std::string_view host, const std::vector<std::string>& extra = {});

// Why a request cannot be judged by its Host and Origin headers, or nothing:
// "more than one Host header", "more than one Origin header", or "no Host
// header" for HTTP/1.1 and later (HTTP/1.0 may leave it out, as the port
// probe of the printer service does). With two, whichever one a rule read, a
// route or the browser may go by the other; such a request is refused (400).
std::optional<std::string_view> host_origin_fault(std::size_t hosts, std::size_t origins, bool http_1_1);

// Whether a browser request's Origin is a page of the Host it asked for,
// "http://" and that Host, whatever machine the Host names.
bool is_page_of_host(std::string_view origin, const std::optional<std::string>& host);

// Whether a browser request's Origin is the server's own page: "http://" and
// the Host it asked for, which must name this machine (is_own_host with
// `extra`). A request without Origin (curl, the printer service) is not a
// browser's cross-site request and is not judged here.
bool is_own_origin(std::string_view origin, const std::optional<std::string>& host,
                   const std::vector<std::string>& extra = {});

}  // namespace tovarn::http_util
