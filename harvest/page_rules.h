#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/page_text.h"

namespace picvault {

// A photo thumbnail on a gallery page, from the attribute to the end of the last thumbnail
// name on its line; its address over http or https.
inline constexpr std::string_view kPhotoPattern = "src=\"https?://.*_6.jpg";
// The link to the next gallery page, from its marker to the end of the tag.
inline constexpr std::string_view kNextPagePattern = "npk=.*rel=\"next\">";

// Removes every leading and trailing character whose code is 32 or less.
std::string_view Trim(std::string_view text);

// Gallery addresses on the viewer at `base` ("http://host" or "https://host:port"). The account
// name is percent-encoded as one path segment and the marker as query text, so neither can change
// the host or the path the address leads to.
std::string UserGalleryAddress(std::string_view base, std::string_view account_name);
std::string PopularGalleryAddress(std::string_view base);
std::string NextGalleryAddress(std::string_view base, std::string_view account_name,
                               std::string_view marker);

// The full-size picture's address from a photo match: trimmed, every "src=\"" removed and
// every "_6." turned into "_7.", both compared without regard to letter case.
std::string PhotoAddressFromMatch(std::string_view match);

// The next-page marker (beginning with "npk=") from a next-page match: trimmed, with every
// "\" rel=\"next\">" removed without regard to letter case.
std::string NextPageMarkerFromMatch(std::string_view match);

// Calls `on_address` with the full-size address of every match of `pattern` in the page
// text, in page order; the address is valid for the call only. An error thrown by
// `on_address` ends the scan and goes on up.
void ForEachPhotoAddress(TextToScan page_text, std::string_view pattern,
                         const std::function<void(std::string_view address)>& on_address);

// The marker of the last next-page link in the page text, if it has one.
std::optional<std::string> LastNextPageMarker(TextToScan page_text);
// The same on a page's bytes as they came, not yet turned into page text: for a page of
// well-formed UTF-8 without NUL, what LastNextPageMarker of its text gives; for any other, at
// worst another marker or none (a guess, for reading the next page ahead).
std::optional<std::string> LastNextPageMarkerOfBytes(std::string_view bytes);

}  // namespace picvault
