/*
 * Reads fetched gallery pages: where the next page is, which photos a page holds, what a page
 * without photos means, and whether a redirect moved the viewer. StartScans decides whether a page
 * can be scanned as raw bytes or must be decoded first; the two scan steps then fill the same
 * ScannedPage, in either order. FindPhotos does the photo part in one go for text at hand. The
 * profile supplies the rules throughout.
 */
#include "viewer/page_chain.h"

#include "net/url_parts.h"
#include "viewer/page_rules.h"

namespace picvault {

std::string NextPageAddress(const ViewerProfile& profile, const PageText& page_text,
                            std::string_view base, std::string_view account_name,
                            const PageChain& chain) {
  return NextPageAddress(profile, LastNextPageMarker(profile, page_text), base, account_name,
                         chain);
}

std::string NextPageAddress(const ViewerProfile& profile, const std::optional<std::string>& marker,
                            std::string_view base, std::string_view account_name,
                            const PageChain& chain) {
  if (!marker) return {};
  std::string url = NextGalleryAddress(profile, base, account_name, *marker);
  // An address the chain has already seen gives the same empty result as a missing marker, so
  // links that circle back end the walk instead of repeating it.
  if (chain.Seen(url)) url.clear();
  return url;
}

PageFindings FindOnPage(const ViewerProfile& profile, TextToScan page_text, PhotoForm form) {
  return FindPhotos(profile, page_text, LastNextPageMarker(profile, page_text), form);
}

// Decodes on the first call and keeps the result; from then on Scanned() uses the decoded text
// too.
const PageText& ScannedPage::Text(std::string_view bytes) {
  if (!text) text = PageTextFromBytes(bytes);
  return *text;
}

TextToScan ScannedPage::Scanned(std::string_view bytes) const {
  if (text) return *text;
  // These flags are claimed, not checked here: they rest on StartScans having left the text unset
  // for these same bytes.
  return {bytes, {.valid_utf8 = true, .lf_line_ends_only = true}};
}

ScannedPage StartScans(const ViewerProfile& profile, std::string_view bytes) {
  ScannedPage page;
  // Raw bytes will do only if both hold: the profile's rules ignore line ends, and decoding would
  // change nothing else.
  if (!ScansLineEndBlind(profile) || !TextDiffersOnlyInLineEnds(bytes)) page.Text(bytes);
  return page;
}

void ScanNextPageLink(const ViewerProfile& profile, std::string_view bytes, ScannedPage& page) {
  if (page.next_scanned) return;
  // A flag of its own, since an empty next_marker can also mean that the scan found no link.
  page.next_scanned = true;
  page.found.next_marker = LastNextPageMarker(profile, page.Scanned(bytes));
}

void ScanPhotos(const ViewerProfile& profile, std::string_view bytes, ScannedPage& page) {
  // A second scan would append every photo again.
  if (page.photos_scanned) return;
  page.photos_scanned = true;
  ForEachPhotoAddress(profile, page.Scanned(bytes), [&page](std::string_view address) {
    page.found.photos.emplace_back(address);
  });
}

ScannedPage ScanPageBytes(const ViewerProfile& profile, std::string_view bytes) {
  ScannedPage page = StartScans(profile, bytes);
  ScanNextPageLink(profile, bytes, page);
  ScanPhotos(profile, bytes, page);
  return page;
}

PageFindings FindPhotos(const ViewerProfile& profile, TextToScan page_text,
                        std::optional<std::string> next_marker, PhotoForm form) {
  PageFindings found;
  // Thumbnail lines are filled only when the profile has rewrites for them; otherwise they stay
  // empty.
  if (form == PhotoForm::kLines && !profile.thumbnail_rewrites.empty()) {
    ForEachPhoto(profile, page_text, [&found](std::string_view full, std::string_view thumbnail) {
      found.photo_lines.Append(full);
      found.thumbnail_lines.Append(full, thumbnail);
    });
  } else if (form == PhotoForm::kLines) {
    ForEachPhotoAddress(profile, page_text,
                        [&found](std::string_view address) { found.photo_lines.Append(address); });
  } else {
    ForEachPhotoAddress(profile, page_text,
                        [&found](std::string_view address) { found.photos.emplace_back(address); });
  }
  found.next_marker = std::move(next_marker);
  return found;
}

const char kEmptyGalleryText[] = "the gallery is empty";

// The challenge test comes first, so a blocked page 3 is not taken for the end of the gallery.
// Unblocked, page 3 is kLastPage, while the same page as page 1 is kEmptyGallery or
// kNotUnderstood.
BarePage ReadBarePage(const ViewerProfile& profile, TextToScan page_text, bool first_page) {
  if (LooksBlocked(profile, page_text)) return BarePage::kChallenge;
  if (!first_page) return BarePage::kLastPage;
  return LooksEmpty(profile, page_text) ? BarePage::kEmptyGallery : BarePage::kNotUnderstood;
}

std::optional<FetchFailure> ChallengeFailure(const ViewerProfile& profile, TextToScan page_text,
                                             bool read) {
  // A page that was read is never searched for signs of a challenge.
  if (read || !LooksBlocked(profile, page_text)) return std::nullopt;
  FetchFailure failure;
  failure.kind = FetchFailure::Kind::Challenge;
  return failure;
}

std::string NotUnderstoodText(const ViewerProfile& profile, std::string_view account) {
  return "page 1 holds no photo and no next-page link: the account may be empty or private, or "
         "the viewer's pages no longer read as " +
         profile.name + " expects (picvault-cli --check " + std::string(account) + " tells more)";
}

std::string NotUnderstoodShortText(const ViewerProfile& profile) {
  return "Nothing found on page 1: not read as " + profile.name + " expects";
}

namespace {

// The parts of an address the move rule compares.
struct Place {
  std::string scheme, host, port, rest;  // port as given or the scheme's own; rest: path?query
};

std::optional<Place> PlaceOf(std::string_view address) {
  const auto parts = ParseUrl(address);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return std::nullopt;
  Place place{parts->scheme, parts->host, parts->port_or_default, parts->path};
  if (!parts->query.empty()) place.rest += "?" + parts->query;
  return place;
}

}  // namespace

std::optional<std::string> MovedViewerBase(std::string_view base, std::string_view first_url,
                                           std::string_view final_url, long first_status) {
  // Only the permanent redirects count; a 302 or 307 leaves the base as it is.
  if (first_status != 301 && first_status != 308) return std::nullopt;
  const auto was = PlaceOf(base), asked = PlaceOf(first_url), found = PlaceOf(final_url);
  // Path and query must survive the redirect unchanged, so being sent to some other page is not a
  // move.
  if (!was || !asked || !found || found->rest != asked->rest) return std::nullopt;
  if (found->scheme == was->scheme && found->host == was->host && found->port == was->port) {
    return std::nullopt;
  }
  // The scheme's own port is left out: https on 443 gives no port, https on 8443 keeps ":8443".
  const bool own_port = (found->scheme == "http" && found->port == "80") ||
                        (found->scheme == "https" && found->port == "443");
  return found->scheme + "://" + found->host + (own_port ? "" : ":" + found->port);
}

std::string ViewerMovedText(std::string_view new_base) {
  return "the viewer moved to " + std::string(new_base) + "/";
}

}  // namespace picvault
