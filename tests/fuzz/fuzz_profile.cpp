// Viewer profiles from the fuzzer's input: the profile reader on the whole input, then a profile
// whose two page patterns are the input's first two lines, on a page of its next bytes.
// Properties: no crash, no sanitizer report and no hang under the patterns' bounds (a scan that
// meets them says so); a profile whose patterns cannot tell LF from CR LF finds on a page's bytes
// what it finds on the page's text.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/page_text.h"
#include "viewer/page_chain.h"
#include "viewer/page_rules.h"
#include "viewer/viewer_profile.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::string_view TakeLine(std::string_view& input) {
  const auto end = input.find('\n');
  const std::string_view line = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    picvault::ParseProfile(input, "fuzz");
  } catch (const picvault::EProfileError&) {
  }

  const std::string_view photo = TakeLine(input);
  const std::string_view next = TakeLine(input);
  // Each start position of a search may take millions of steps: a short page keeps a pattern
  // that stays just under its bound from taking minutes.
  const std::string_view page = input.substr(0, 128);
  picvault::ViewerProfile profile;
  try {
    profile = picvault::ParseProfile(
        "name = fuzz\ngallery = /{account}\nnext = /{marker}\n"
        "photo = " +
            std::string(photo) + "\nnext_link = " + std::string(next) +
            "\nthumbnail_rewrite = a => b\n",
        "fuzz");
  } catch (const picvault::EProfileError&) {
    return 0;
  }
  try {
    const picvault::ScannedPage scanned = picvault::ScanPageBytes(profile, page);
    const picvault::PageText text = picvault::PageTextFromBytes(page);
    const picvault::PageFindings from_text = picvault::FindOnPage(profile, text);
    Check(scanned.found.photos == from_text.photos);
    Check(scanned.found.next_marker == from_text.next_marker);
    picvault::ForEachPhoto(profile, text, [](std::string_view, std::string_view) {});
    if (scanned.found.bare()) picvault::ReadBarePage(profile, text, true);
  } catch (const picvault::EPageNotRead&) {
  }
  return 0;
}
