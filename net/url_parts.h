#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace picvault {

// An address taken apart by libcurl's own parser, so that what we read of an address is what
// libcurl will ask for. Parts come as the address writes them (escapes kept); `port` is empty
// when the address names none, `port_or_default` the scheme's own then.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;
  std::string port_or_default;
  std::string path;
  std::string query;
};

// Nothing when libcurl cannot read `address` as a URL.
std::optional<UrlParts> ParseUrl(std::string_view address);

// An address with the password of its user information shown as "****", for messages and
// commands that are printed: "http://user:****@proxy:3128".
std::string HidePassword(std::string_view url);

}  // namespace picvault
