#include "net/url_parts.h"

#include <curl/curl.h>

#include <memory>

namespace picvault {

std::optional<UrlParts> ParseUrl(std::string_view address) {
  struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
  };
  const std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto part = [&url](CURLUPart which, unsigned flags) -> std::string {
    char* raw = nullptr;
    if (curl_url_get(url.get(), which, &raw, flags) != CURLUE_OK || raw == nullptr) return {};
    std::string text(raw);
    curl_free(raw);
    return text;
  };
  return UrlParts{part(CURLUPART_SCHEME, 0), part(CURLUPART_HOST, 0),
                  part(CURLUPART_PORT, 0),   part(CURLUPART_PORT, CURLU_DEFAULT_PORT),
                  part(CURLUPART_PATH, 0),   part(CURLUPART_QUERY, 0)};
}

std::string HidePassword(std::string_view url) {
  const auto scheme_end = url.find("://");
  const std::size_t user_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const auto at = url.find('@', user_start);
  const auto slash = url.find('/', user_start);
  if (at == std::string_view::npos || (slash != std::string_view::npos && slash < at)) {
    return std::string(url);
  }
  const auto colon = url.find(':', user_start);
  if (colon == std::string_view::npos || colon > at) return std::string(url);
  return std::string(url.substr(0, colon + 1)) + "****" + std::string(url.substr(at));
}

}  // namespace picvault
