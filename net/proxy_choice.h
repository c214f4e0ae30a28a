#pragma once

#include <string>
#include <string_view>

namespace picvault {

// The proxy a fetch of `url` goes through, as libcurl chooses it: none when no_proxy (or
// NO_PROXY) names the host or is "*"; else `configured` when set; else the environment's
// proxy for the address's scheme (http_proxy for http, https_proxy or HTTPS_PROXY for https),
// then all_proxy or ALL_PROXY. Empty when there is none. Used to name the proxy when a fetch
// through it fails; libcurl makes the choice itself.
std::string ProxyFor(std::string_view url, const std::string& configured);

// HOST[:PORT] of an address, as a message names it; the address itself when it has no host.
std::string HostOf(std::string_view url);

}  // namespace picvault
