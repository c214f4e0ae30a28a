/*
 * Tells whether a photo's host is on this machine or a private network. A socket address, a host
 * written as text or a name resolved by getaddrinfo ends up in one of two range tests, one for
 * IPv4 and one for IPv6. IsPrivateHost resolves nothing: a name outside localhost is not private
 * to it, whatever it leads to.
 */
#include "photos/photo_hosts.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "net/url_parts.h"

namespace picvault {
namespace {

bool PrivateV4(std::uint32_t a) {  // host byte order
  auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x64400000, 10) || in(0x7F000000, 8) ||
         in(0xA9FE0000, 16) || in(0xAC100000, 12) || in(0xC0A80000, 16);
}

bool PrivateV6(const in6_addr& a) {
  const auto* b = a.s6_addr;
  if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a)) return true;
  if ((b[0] & 0xFE) == 0xFC) return true;                  // fc00::/7
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // fe80::/10
  if (IN6_IS_ADDR_V4MAPPED(&a)) {
    std::uint32_t v4;
    std::memcpy(&v4, b + 12, 4);
    return PrivateV4(ntohl(v4));
  }
  return false;
}

}  // namespace

bool IsPrivateAddress(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    return PrivateV4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6) {
    return PrivateV6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  }
  return true;  // a socket of any other kind is nothing a photo needs
}

bool IsPrivateHost(std::string_view host) {
  std::string name(host);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The root dot goes first, so that "localhost." is matched like "localhost".
  if (name.ends_with('.')) name.pop_back();
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  in_addr v4{};
  if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) return PrivateV4(ntohl(v4.s_addr));
  in6_addr v6{};
  if (::inet_pton(AF_INET6, name.c_str(), &v6) == 1) return PrivateV6(v6);
  return false;
}

std::string HostOfAddress(std::string_view address) {
  const auto parts = ParseUrl(address);
  return parts ? parts->host : std::string();
}

bool ViewerOnPrivateNetwork(std::string_view viewer_base) {
  const std::string host = HostOfAddress(viewer_base);
  if (host.empty()) return false;
  if (IsPrivateHost(host)) return true;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  bool on_private = false;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    // One private address among those a name resolves to is enough.
    on_private = on_private || IsPrivateAddress(a->ai_addr);
  }
  ::freeaddrinfo(found);
  return on_private;
}

}  // namespace picvault
