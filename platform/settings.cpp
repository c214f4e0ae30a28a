#include "platform/settings.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "picvault/build_settings.h"

namespace picvault {
namespace {

std::chrono::seconds SecondsFromEnvironment(const char* name, std::chrono::seconds fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr) return fallback;
  long seconds = 0;
  const char* end = value + std::strlen(value);
  const auto [ptr, ec] = std::from_chars(value, end, seconds);
  if (ec != std::errc() || ptr != end || seconds <= 0) return fallback;
  return std::chrono::seconds(seconds);
}

}  // namespace

std::string ViewerHost() {
  const char* host = std::getenv("PICVAULT_VIEWER_HOST");
  return (host != nullptr && *host != '\0') ? host : PICVAULT_DEFAULT_VIEWER_HOST;
}

std::string ViewerBaseAddress() {
  return "http://" + ViewerHost();
}

std::string BlogUrl() {
  return PICVAULT_DEFAULT_BLOG_URL;
}

FetchLimits CurrentFetchLimits() {
  FetchLimits limits;
  limits.connect_timeout =
      SecondsFromEnvironment("PICVAULT_CONNECT_TIMEOUT", limits.connect_timeout);
  limits.stall_timeout = SecondsFromEnvironment("PICVAULT_STALL_TIMEOUT", limits.stall_timeout);
  return limits;
}

}  // namespace picvault
