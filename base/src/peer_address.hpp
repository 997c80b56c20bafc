#pragma once

#include <string>
#include <string_view>
#include <vector>

// What the servers make of the address a connection comes from, as
// inet_ntop writes it (also in brackets, or with a zone: fe80::1%eth0).
namespace base::peer_address {

// Whether the caller is on this machine: a loopback address, 127.0.0.0/8 or
// ::1, also an IPv4 one carried in IPv6 (::ffff:127.0.0.2) as a dual-stack
// listener sees it. No other machine can send from these. The machine's
// addresses on its networks do not count: a connection from one of them may
// have been passed on for another machine (a port forward, a container's
// proxy), so such a caller is held to the rules of the network.
bool is_this_machine(std::string_view address);

// The one form in which an address is compared with another: as inet_ntop
// writes it, an IPv4 address also when carried in IPv6 (a dual-stack
// listener sees 198.18.7.2 as ::ffff:198.18.7.2), without brackets or zone.
// A text that is no address, a name say, is kept as given.
std::string plain_form(std::string_view address);

// Whether a peer's address is one of `configured` (addresses in any form a
// user writes them; a name matches no peer, which has only an address).
bool is_among(std::string_view address, const std::vector<std::string>& configured);

// What an address counts as where callers are counted apart: an IPv4
// address itself (also written inside IPv6, ::ffff:a.b.c.d), an IPv6 address
// its /64 network ("2001:db8:0:1::/64"), since one machine can take
// addresses from its network at will; ::1 itself. A text that is no address
// counts as itself.
std::string counted_as(std::string_view address);

}  // namespace base::peer_address
