#include "net/proxy_choice.h"

#include "net/url_parts.h"
#include "store/system.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace picvault {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Environment(const char* name) {
  return EnvironmentValue(name).value_or("");
}

// libcurl's no_proxy rule for host names: "*" is every host; NAME (a leading dot is ignored)
// is that host and every host under it.
bool Excluded(const std::string& host, const std::string& no_proxy) {
  std::size_t at = 0;
  while (at < no_proxy.size()) {
    std::size_t end = no_proxy.find_first_of(", ", at);
    if (end == std::string::npos) end = no_proxy.size();
    std::string name = Lower(no_proxy.substr(at, end - at));
    at = end + 1;
    if (name == "*") return true;
    while (name.starts_with('.')) name.erase(0, 1);
    if (name.empty()) continue;
    if (host == name || (host.size() > name.size() && host.ends_with("." + name))) return true;
  }
  return false;
}

}  // namespace

std::string HostOf(std::string_view url) {
  const auto parts = ParseUrl(url);
  if (!parts) return std::string(url);
  return parts->host + (parts->port.empty() ? "" : ":" + parts->port);
}

std::string ProxyFor(std::string_view url, const std::string& configured) {
  const auto parts = ParseUrl(url);
  if (!parts) return {};
  const std::string scheme = Lower(parts->scheme);
  std::string host = Lower(parts->host);
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  std::string no_proxy = Environment("no_proxy");
  if (no_proxy.empty()) no_proxy = Environment("NO_PROXY");
  if (Excluded(host, no_proxy)) return {};
  if (!configured.empty()) return configured;
  // Only the lower-case http_proxy: a CGI program may find HTTP_PROXY set by a request header.
  std::string proxy = Environment((scheme + "_proxy").c_str());
  if (proxy.empty() && scheme != "http") {
    std::string upper = scheme + "_PROXY";
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    proxy = Environment(upper.c_str());
  }
  if (proxy.empty()) proxy = Environment("all_proxy");
  if (proxy.empty()) proxy = Environment("ALL_PROXY");
  return proxy;
}

}  // namespace picvault
