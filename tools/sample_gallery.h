#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace picvault::sample {

// How big the galleries are. Zero pages or photos means "decided by the account name", a few
// pages of a few dozen photos each.
struct GalleryShape {
  int pages = 0;
  int photos = 0;
  int page_kb = 0;  // pad every page to at least this many KiB; 0 leaves pages as they come
};

// Deterministic galleries in the viewer's scheme for any account name:
//   /n/NAME?vm=grid            first page of NAME's gallery
//   /n/NAME/?npk=MARKER&vm=grid later pages
//   /popular?vm=grid           first page of the popular gallery (the account "popular")
// Thumbnails are "http://HOST/photos/NAME/ID_6.jpg"; the full-size picture is the same with "_7".
// Every photo address answers with a small JPEG picture.
class SampleGallery {
 public:
  explicit SampleGallery(GalleryShape shape) : shape_(shape) {}

  int Pages(std::string_view account) const;
  int Photos(std::string_view account) const;

  // The HTML of page `page` (1-based) of the account's gallery, with addresses on `host`. A
  // gallery that grew has `fresh` photos more at the top of its first page, the newest first;
  // its other pages stay as they were.
  std::string PageHtml(std::string_view account, int page, std::string_view host,
                       int fresh = 0) const;

  // The digits that follow "npk=" in the link to page `page` (2 and up).
  std::string Marker(std::string_view account, int page) const;
  // The page a marker leads to, if it is one of this account's.
  std::optional<int> PageFromMarker(std::string_view account, std::string_view marker) const;

  // The address of every page of the gallery, in order, on `host`.
  std::string PageAddresses(std::string_view account, std::string_view host) const;

  // A small JPEG picture for the photo at `address`: one of four landscapes, chosen by the
  // address, with a comment that names the address, so every address has bytes of its own.
  static std::string Picture(std::string_view address);

  // The thumbnail at a "_6.jpg" address: a JPEG of its own for every address (one of the four
  // landscapes, its colours turned by the address's hash and mirrored now and then), so that a
  // grid of thumbnails shows cells that differ.
  static std::string Thumbnail(std::string_view address);

 private:
  GalleryShape shape_;
};

std::uint64_t NameHash(std::string_view text);

// The account name as one URL path segment.
std::string EncodeSegment(std::string_view segment);

}  // namespace picvault::sample
