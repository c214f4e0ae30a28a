#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "text/page_text.h"
#include "text/text_case.h"
#include "text/trim.h"
#include "viewer/viewer_profile.h"

namespace picvault {

// Gallery addresses on the viewer at `base` ("http://host" or "https://host:port"), formed by
// the profile's address rules. The account name is percent-encoded as one path segment and the
// marker as query text, so neither can change the host or the path the address leads to.
std::string UserGalleryAddress(const ViewerProfile& profile, std::string_view base,
                               std::string_view account_name);
// Nothing when the viewer has no popular gallery.
std::optional<std::string> PopularGalleryAddress(const ViewerProfile& profile,
                                                 std::string_view base);
std::string NextGalleryAddress(const ViewerProfile& profile, std::string_view base,
                               std::string_view account_name, std::string_view marker);

// A page that a pattern of its profile could not be searched with within the pattern's bounds:
// "the photo pattern of NAME is too costly for this page". Not a passing fault.
class EPageNotRead : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A list of rewrites made ready once, for the matches of a whole page: a match is trimmed, then
// rewritten by each in turn.
class MatchRewrite {
 public:
  explicit MatchRewrite(const std::vector<TextRewrite>& rewrites);
  // The rewritten match, in storage kept for the whole page: valid until the next call.
  std::string_view operator()(std::string_view match);
  // The rewrites on a match already trimmed and rewritten by others (the rewrites two chains
  // begin with alike, made once for both).
  std::string_view Continue(std::string_view rewritten);

 private:
  std::vector<TextReplacer> replacers_;
  std::string a_, b_;
};

// Calls `on_address` with the full-size address of every match of `pattern` (the profile's
// photo pattern, as ExtractImages passes it) in the page text, in page order; the address is
// valid for the call only. An error thrown by `on_address` ends the scan and goes on up. Throws
// EPageNotRead.
void ForEachPhotoAddress(const ViewerProfile& profile, TextToScan page_text,
                         std::string_view pattern,
                         const std::function<void(std::string_view address)>& on_address);
void ForEachPhotoAddress(const ViewerProfile& profile, TextToScan page_text,
                         const std::function<void(std::string_view address)>& on_address);
// The same with the thumbnail's address of each photo too.
void ForEachPhoto(
    const ViewerProfile& profile, TextToScan page_text,
    const std::function<void(std::string_view full, std::string_view thumbnail)>& on_photo);

// The full-size address and the thumbnail address of one photo match.
std::string PhotoAddressFromMatch(const ViewerProfile& profile, std::string_view match);
std::string ThumbnailAddressFromMatch(const ViewerProfile& profile, std::string_view match);

// The next-page marker from a next-page match: trimmed and rewritten.
std::string NextPageMarkerFromMatch(const ViewerProfile& profile, std::string_view match);

// The marker of the last next-page link in the page text, if it has one. Throws EPageNotRead.
std::optional<std::string> LastNextPageMarker(const ViewerProfile& profile, TextToScan page_text);
// The same on a page's bytes as they came, not yet turned into page text: for a page of
// well-formed UTF-8 without NUL, what LastNextPageMarker of its text gives; for any other, at
// worst another marker or none (a guess, for reading the next page ahead).
std::optional<std::string> LastNextPageMarkerOfBytes(const ViewerProfile& profile,
                                                     std::string_view bytes);

// Whether the page text holds a photo; matches the challenge pattern; the empty-gallery pattern
// (false when the profile has none). Each throws EPageNotRead.
bool HoldsPhoto(const ViewerProfile& profile, TextToScan page_text);
bool LooksBlocked(const ViewerProfile& profile, TextToScan page_text);
bool LooksEmpty(const ViewerProfile& profile, TextToScan page_text);

// Whether the page's photo and next-page patterns find the same in a text with LF line ends as
// in the same text with CR LF ones, so that a page's bytes can be scanned as they came.
bool ScansLineEndBlind(const ViewerProfile& profile);

}  // namespace picvault
