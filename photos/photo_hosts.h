#pragma once

#include "net/sockets.h"

#include <string>
#include <string_view>

namespace picvault {

// Photo addresses are outside input: one could point at this machine or at the user's own
// network (a router's admin page, a service bound to loopback). Such hosts are refused unless
// the viewer itself is on one.

// Loopback, private networks (10/8, 172.16/12, 192.168/16, fc00::/7), link-local, shared
// (100.64/10) and unspecified addresses, IPv4 mapped into IPv6 included.
bool IsPrivateAddress(const sockaddr* address);

// A host, as an address names it: an IP literal that IsPrivateAddress holds for, or
// "localhost" or a name under it.
bool IsPrivateHost(std::string_view host);

// The host of `address` ("" when it has none).
std::string HostOfAddress(std::string_view address);

// Whether the viewer at `viewer_base` ("https://host:port") is on such a host; a name counts
// when it resolves to one.
bool ViewerOnPrivateNetwork(std::string_view viewer_base);

}  // namespace picvault
