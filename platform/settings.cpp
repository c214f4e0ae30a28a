#include "platform/settings.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "picvault/build_settings.h"

namespace picvault {
namespace {

std::optional<long> NumberFromEnvironment(const char* name, long least, long most) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  long number = 0;
  const char* end = value + std::strlen(value);
  const auto [ptr, ec] = std::from_chars(value, end, number);
  if (ec != std::errc() || ptr != end || ptr == value || number < least || number > most) {
    return std::nullopt;
  }
  return number;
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

FetchPolicy FetchPolicyFromEnvironment() {
  FetchPolicy policy;
  policy.connect_timeout = std::chrono::seconds(PICVAULT_DEFAULT_CONNECT_TIMEOUT);
  policy.stall_timeout = std::chrono::seconds(PICVAULT_DEFAULT_STALL_TIMEOUT);
  policy.retries = PICVAULT_DEFAULT_RETRIES;
  policy.retry_base = std::chrono::milliseconds(PICVAULT_DEFAULT_RETRY_BASE_MS);
  policy.max_page_bytes = static_cast<std::uint64_t>(PICVAULT_DEFAULT_MAX_PAGE_MB) << 20;
  if (const auto v = NumberFromEnvironment("PICVAULT_CONNECT_TIMEOUT", 1, 86400)) {
    policy.connect_timeout = std::chrono::seconds(*v);
  }
  if (const auto v = NumberFromEnvironment("PICVAULT_STALL_TIMEOUT", 1, 86400)) {
    policy.stall_timeout = std::chrono::seconds(*v);
  }
  if (const auto v = NumberFromEnvironment("PICVAULT_RETRIES", 0, 100)) {
    policy.retries = static_cast<int>(*v);
  }
  if (const auto v = NumberFromEnvironment("PICVAULT_RETRY_BASE_MS", 0, 600000)) {
    policy.retry_base = std::chrono::milliseconds(*v);
  }
  if (const auto v = NumberFromEnvironment("PICVAULT_MAX_PAGE_MB", 1, 1 << 20)) {
    policy.max_page_bytes = static_cast<std::uint64_t>(*v) << 20;
  }
  return policy;
}

}  // namespace picvault
