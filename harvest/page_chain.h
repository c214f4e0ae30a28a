#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/line_block.h"
#include "platform/page_text.h"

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
std::string NextPageAddress(const PageText& page_text, std::string_view base,
                            std::string_view account_name, const PageChain& chain);
// The same, from the page's next-page marker found before.
std::string NextPageAddress(const std::optional<std::string>& marker, std::string_view base,
                            std::string_view account_name, const PageChain& chain);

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
  std::optional<std::string> next_marker;
};
PageFindings FindOnPage(TextToScan page_text, PhotoForm form = PhotoForm::kAddresses);
// The photos of a page whose next-page marker was found before.
PageFindings FindPhotos(TextToScan page_text, std::optional<std::string> next_marker,
                        PhotoForm form = PhotoForm::kAddresses);

// What the two scans find on a fetched page, from its bytes, and its page text when it was made
// for them. The text is made only when it differs from the bytes in more than its line ends: a
// match of either pattern ends in a character that is no line end and cannot hold one, so it
// is the same whether lines end in LF or in CR LF, and the scans read the bytes themselves.
struct ScannedPage {
  PageFindings found;
  std::optional<PageText> text;
};
ScannedPage ScanPageBytes(std::string_view bytes);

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
