// Page bytes of any kind through decoding, both scans and the rewrite. Properties: no crash and
// no sanitizer report; the text holds no NUL and ends every line in CR LF; a photo match holds
// no line end; the fast form of a pattern finds exactly what the any-newline form finds; the
// scans of the bytes as they came find what the scans of their text find.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "text/page_pattern.h"
#include "text/page_text.h"
#include "viewer/page_chain.h"
#include "viewer/page_rules.h"
#include "viewer/viewer_profile.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool HoldsLineEnd(std::string_view s) {
  for (const std::string_view end :
       {"\n", "\r", "\x0B", "\x0C", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    if (s.find(end) != std::string_view::npos) return true;
  }
  return false;
}

std::vector<std::string> Matches(const picvault::PagePattern& pattern, const std::string& text,
                                 picvault::TextCheck check) {
  std::vector<std::string> found;
  picvault::PageScan scan(pattern, text, check);
  while (const auto match = scan.Next()) found.emplace_back(*match);
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const picvault::PageText page = picvault::PageTextFromBytes(bytes);
  const std::string& text = page.str();
  Check(text.find('\0') == std::string::npos);
  Check(text.empty() || text.ends_with("\r\n"));
  for (std::size_t cr = text.find('\r'); cr != std::string::npos; cr = text.find('\r', cr + 1)) {
    Check(cr + 1 < text.size() && text[cr + 1] == '\n');
  }
  Check(page.check().valid_utf8);

  const picvault::ViewerProfile& rules = picvault::DefaultProfile();
  static const picvault::PagePattern photo(rules.photo);
  static const picvault::PagePattern next(rules.next_link);
  for (const auto* pattern : {&photo, &next}) {
    const std::vector<std::string> fast = Matches(*pattern, text, page.check());
    for (const auto& match : fast) Check(!HoldsLineEnd(match));
    Check(fast == Matches(*pattern, text, {.valid_utf8 = true, .lf_line_ends_only = false}));
  }
  picvault::ForEachPhotoAddress(rules, page,
                                [](std::string_view address) { Check(!HoldsLineEnd(address)); });
  picvault::LastNextPageMarker(rules, page);

  const picvault::ScannedPage scanned = picvault::ScanPageBytes(rules, bytes);
  const picvault::PageFindings from_text = picvault::FindOnPage(rules, page);
  Check(scanned.found.photos == from_text.photos);
  Check(scanned.found.next_marker == from_text.next_marker);
  Check(scanned.text.has_value() != picvault::TextDiffersOnlyInLineEnds(bytes));
  return 0;
}
