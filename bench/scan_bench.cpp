// The cost of reading one big gallery page: decoding the page bytes, both scans and the
// rewrite of every photo address, against one PCRE2 JIT find-all pass of the photo pattern
// over the same UTF-8 text, the least any reading of the page could cost.
//
//   scan_bench [MEGABYTES [PROFILE]]   prints the best of 15 runs of each and their ratio, with
//                                      the built-in page rules or those of a viewer profile

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "harvest/page_chain.h"
#include "harvest/page_rules.h"
#include "harvest/viewer_profile.h"
#include "platform/page_text.h"
#include "tools/sample_gallery.h"

namespace {

template <typename F>
double BestMs(F&& run) {
  double best = 1e300;
  for (int i = 0; i < 15; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(
        best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int megabytes = argc > 1 ? std::atoi(argv[1]) : 10;
  const picvault::ViewerProfile profile =
      argc > 2 ? picvault::LoadProfile(argv[2]) : picvault::DefaultProfile();
  picvault::sample::SampleGallery gallery(
      {.pages = 2, .photos = 2000 * megabytes, .page_kb = 1024 * megabytes});
  const std::string page = gallery.PageHtml("bench", 1, "127.0.0.1:8741");
  const std::string text = picvault::PageTextFromBytes(page).str();

  std::size_t found = 0;
  // As the headless harvester reads a page: from its bytes when the profile allows.
  const double ours = BestMs([&] {
    const picvault::ScannedPage scanned = picvault::ScanPageBytes(profile, page);
    found = scanned.found.photos.size();
    if (!scanned.found.next_marker) std::abort();
  });

  int error = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(profile.photo.data()),
                                   profile.photo.size(), PCRE2_UTF, &error, &error_offset, nullptr);
  if (code == nullptr || pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) != 0) return 1;
  pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);
  std::size_t floor_found = 0;
  const double floor = BestMs([&] {
    floor_found = 0;
    PCRE2_SIZE offset = 0;
    while (pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), offset, 0,
                           match, nullptr) > 0) {
      offset = pcre2_get_ovector_pointer(match)[1];
      ++floor_found;
    }
  });
  pcre2_match_data_free(match);
  pcre2_code_free(code);

  std::printf(
      "profile=%s page=%.1fMB addresses=%zu/%zu ours_ms=%.2f jit_find_all_ms=%.2f ratio=%.2f\n",
      profile.name.c_str(), page.size() / 1048576.0, found, floor_found, ours, floor, ours / floor);
  return found == floor_found ? 0 : 1;
}
