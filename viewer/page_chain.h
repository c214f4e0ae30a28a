#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "net/fetch_failure.h"
#include "text/line_block.h"
#include "text/line_variants.h"
#include "text/page_text.h"
#include "viewer/viewer_profile.h"

namespace picvault {

// The page addresses fetched since a harvest was started, so that a next-page link leading
// back to one of them ends the chain as a last page would, instead of going round forever.
class PageChain {
 public:
  void Restart() { fetched_.clear(); }
  void Visit(const std::string& url) { fetched_.insert(url); }
  bool Seen(const std::string& url) const { return fetched_.contains(url); }

 private:
  std::unordered_set<std::string> fetched_;
};

// The address of the gallery page after the one in `page_text`, on the viewer at `base` for
// `account_name`: empty when the page has no next-page link, or when its link leads back to a
// page the chain has fetched.
std::string NextPageAddress(const ViewerProfile& profile, const PageText& page_text,
                            std::string_view base, std::string_view account_name,
                            const PageChain& chain);
// The same, from the page's next-page marker found before.
std::string NextPageAddress(const ViewerProfile& profile, const std::optional<std::string>& marker,
                            std::string_view base, std::string_view account_name,
                            const PageChain& chain);

// What the two scans of a gallery page find: the full-size address of every photo, and the
// marker of its last next-page link. Found once, by whoever reads the page first: the window's
// worker finds them while the page travels to the user-interface thread.
//
// The addresses come in one of two forms: a string each (the headless harvester's), or as the
// result file's lines in one piece (the window's, which writes and lists a page as one).
enum class PhotoForm { kAddresses, kLines };
struct PageFindings {
  std::vector<std::string> photos;  // PhotoForm::kAddresses
  LineBlock photo_lines;            // PhotoForm::kLines
  // PhotoForm::kLines, when the profile has a thumbnail rule of its own: each photo's thumbnail
  // address, line for line with photo_lines as it differs from it (without one, the thumbnail is
  // the full-size photo).
  LineVariants thumbnail_lines;
  std::optional<std::string> next_marker;
  // Neither a photo nor a next-page link: a page to look at before the harvest goes on.
  bool bare() const { return photos.empty() && photo_lines.empty() && !next_marker; }
};
// Throw EPageNotRead.
PageFindings FindOnPage(const ViewerProfile& profile, TextToScan page_text,
                        PhotoForm form = PhotoForm::kAddresses);
// The photos of a page whose next-page marker was found before.
PageFindings FindPhotos(const ViewerProfile& profile, TextToScan page_text,
                        std::optional<std::string> next_marker,
                        PhotoForm form = PhotoForm::kAddresses);

// What the two scans find on a fetched page, from its bytes, and its page text when it was made
// for them. The text is made only when it differs from the bytes in more than its line ends and
// the profile's patterns cannot tell the two apart (those of the built-in profile cannot: a
// match of either ends in a character that is no line end and cannot hold one), so that the
// scans read the bytes themselves. A page can be scanned in two steps, in either order: its
// next-page link first, so that the next page is asked for at once, and its photos after; or
// its photos first, where they may tell that no later page is wanted. Each throws EPageNotRead.
struct ScannedPage {
  PageFindings found;
  std::optional<PageText> text;
  bool next_scanned = false;
  bool photos_scanned = false;
  // The page text, made now if it was not before.
  const PageText& Text(std::string_view bytes);
  // What the scans read: the bytes as they came, or the text.
  TextToScan Scanned(std::string_view bytes) const;
};
// A page about to be scanned: its text made if the scans need it.
ScannedPage StartScans(const ViewerProfile& profile, std::string_view bytes);
// Each step once: a step taken before is not taken again.
void ScanNextPageLink(const ViewerProfile& profile, std::string_view bytes, ScannedPage& page);
void ScanPhotos(const ViewerProfile& profile, std::string_view bytes, ScannedPage& page);
// Both steps.
ScannedPage ScanPageBytes(const ViewerProfile& profile, std::string_view bytes);

// What a page that holds neither a photo nor a next-page link is.
enum class BarePage {
  kChallenge,      // it matches the profile's challenge pattern: a passing fault
  kEmptyGallery,   // a gallery's first page that matches the profile's empty-gallery pattern
  kNotUnderstood,  // a gallery's first page that is neither: the pages are not read as expected
  kLastPage,       // a later page: the gallery's natural end
};
// `first_page`: the page is the first of its gallery. Throws EPageNotRead.
BarePage ReadBarePage(const ViewerProfile& profile, TextToScan page_text, bool first_page);

// A fetched page that holds neither a photo nor a next-page link (`read`: it holds one) and
// matches the challenge pattern, as its fetch's failure (tried again as a passing fault);
// nothing for any other page. Throws EPageNotRead.
std::optional<FetchFailure> ChallengeFailure(const ViewerProfile& profile, TextToScan page_text,
                                             bool read);

// What is said of a gallery's first page that was not understood: "page 1 holds no photo and no
// next-page link: ...", and the window's short form of it.
std::string NotUnderstoodText(const ViewerProfile& profile, std::string_view account);
std::string NotUnderstoodShortText(const ViewerProfile& profile);
// "the gallery is empty".
extern const char kEmptyGalleryText[];

// Where the rest of a chain is asked for when its first page at `first_url`, on the viewer at
// `base`, was found at `final_url` and first answered with `first_status`: the new viewer base
// when the viewer moved for good (301 or 308) to another scheme, host or port, keeping the
// address's path and query; nothing when it did not move (a temporary redirect, none, a move
// within the viewer, or to a scheme other than http and https).
std::optional<std::string> MovedViewerBase(std::string_view base, std::string_view first_url,
                                           std::string_view final_url, long first_status);

// What the user is told of a move: "the viewer moved to https://HOST:PORT/".
std::string ViewerMovedText(std::string_view new_base);

}  // namespace picvault
