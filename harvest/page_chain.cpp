/*
 * Turns a fetched gallery page into photo addresses, result lines and the address of the page
 * after it, and tells when the viewer itself has moved. The marker of a page's last next-page link
 * is the hinge: it is either stored with the findings or built into an address. An empty address
 * is how the end of a chain is reported. The chain is only read here, so the caller has to record
 * each page it visits.
 */
#include "harvest/page_chain.h"

#include <curl/curl.h>

#include <memory>

#include "harvest/page_rules.h"

namespace picvault {

std::string NextPageAddress(const PageText& page_text, std::string_view base,
                            std::string_view account_name, const PageChain& chain) {
  return NextPageAddress(LastNextPageMarker(page_text), base, account_name, chain);
}

std::string NextPageAddress(const std::optional<std::string>& marker, std::string_view base,
                            std::string_view account_name, const PageChain& chain) {
  if (!marker) return {};
  std::string url = NextGalleryAddress(base, account_name, *marker);
  // The comparison is by exact string, so a page counts as fetched only if it was recorded in the
  // spelling NextGalleryAddress builds.
  if (chain.Seen(url)) url.clear();
  return url;
}

PageFindings FindOnPage(const PageText& page_text) {
  return FindPhotos(page_text, LastNextPageMarker(page_text));
}

PageFindings FindPhotos(const PageText& page_text, std::optional<std::string> next_marker) {
  PageFindings found;
  ForEachPhotoAddress(page_text, kPhotoPattern, [&found](std::string address) {
    // The line is appended before the move below, which leaves `address` unspecified. Each
    // address, the last included, ends in CR LF.
    found.photo_lines += address;
    found.photo_lines += "\r\n";
    found.photos.push_back(std::move(address));
  });
  found.next_marker = std::move(next_marker);
  return found;
}

namespace {

// The parts of an address the move rule compares.
struct Place {
  std::string scheme, host, port, rest;  // port as given or the scheme's own; rest: path?query
};

std::optional<Place> PlaceOf(std::string_view address) {
  struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
  };
  const std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  // A part that is absent, such as a missing query, comes back as an empty string. libcurl
  // allocates `raw`, so it is copied and then released with curl_free.
  auto part = [&url](CURLUPart which, unsigned flags) -> std::string {
    char* raw = nullptr;
    if (curl_url_get(url.get(), which, &raw, flags) != CURLUE_OK) return {};
    std::string text(raw);
    curl_free(raw);
    return text;
  };
  Place place{part(CURLUPART_SCHEME, 0), part(CURLUPART_HOST, 0),
              part(CURLUPART_PORT, CURLU_DEFAULT_PORT), part(CURLUPART_PATH, 0)};
  if (const std::string query = part(CURLUPART_QUERY, 0); !query.empty()) {
    place.rest += "?" + query;
  }
  if (place.scheme != "http" && place.scheme != "https") return std::nullopt;
  return place;
}

}  // namespace

std::optional<std::string> MovedViewerBase(std::string_view base, std::string_view first_url,
                                           std::string_view final_url, long first_status) {
  // Only the first answer's status counts: a 302 gives nothing, wherever the request ended up.
  if (first_status != 301 && first_status != 308) return std::nullopt;
  const auto was = PlaceOf(base), asked = PlaceOf(first_url), found = PlaceOf(final_url);
  // A redirect to a different path or query, such as a sign-in page, says nothing about where the
  // other pages went.
  if (!was || !asked || !found || found->rest != asked->rest) return std::nullopt;
  if (found->scheme == was->scheme && found->host == was->host && found->port == was->port) {
    return std::nullopt;
  }
  const bool own_port = (found->scheme == "http" && found->port == "80") ||
                        (found->scheme == "https" && found->port == "443");
  return found->scheme + "://" + found->host + (own_port ? "" : ":" + found->port);
}

std::string ViewerMovedText(std::string_view new_base) {
  return "the viewer moved to " + std::string(new_base) + "/";
}

}  // namespace picvault
