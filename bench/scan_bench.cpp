// The cost of reading one big gallery page: decoding the page bytes, both scans and the
// rewrite of every photo address, against one PCRE2 JIT find-all pass of the photo pattern
// over the same UTF-8 text, the least any reading of the page could cost.
//
//   scan_bench [MEGABYTES [PROFILE...]]   prints the best of 15 runs of each and their ratio,
//                                         for the built-in page rules and for each profile, the
//                                         runs of all of them taken in turn
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "text/page_text.h"
#include "tools/sample_gallery.h"
#include "viewer/page_rules.h"
#include "viewer/viewer_profile.h"

namespace {

double Ms(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

struct Measured {
  picvault::ViewerProfile profile;
  std::function<void()> ours, floor;
  double ours_ms = 1e300, floor_ms = 1e300;
  std::size_t found = 0, floor_found = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int megabytes = argc > 1 ? std::atoi(argv[1]) : 10;
  picvault::sample::SampleGallery gallery(
      {.pages = 2, .photos = 2000 * megabytes, .page_kb = 1024 * megabytes});
  const std::string page = gallery.PageHtml("bench", 1, "127.0.0.1:8741");
  const std::string text = picvault::PageTextFromBytes(page).str();

  std::vector<Measured> all(1);
  all[0].profile = picvault::DefaultProfile();
  for (int i = 2; i < argc; ++i) {
    all.emplace_back();
    all.back().profile = picvault::LoadProfile(argv[i]);
  }
  std::vector<pcre2_code*> codes;
  pcre2_match_data* match = nullptr;
  for (Measured& m : all) {
    m.ours = [&page, &m] {
      const picvault::PageText decoded = picvault::PageTextFromBytes(page);
      m.found = 0;
      picvault::ForEachPhotoAddress(m.profile, decoded, [&m](std::string_view) { ++m.found; });
      if (!picvault::LastNextPageMarker(m.profile, decoded)) std::abort();
    };
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(m.profile.photo.data()), m.profile.photo.size(),
                      PCRE2_UTF, &error, &error_offset, nullptr);
    if (code == nullptr || pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) != 0) return 1;
    codes.push_back(code);
    if (match == nullptr) match = pcre2_match_data_create(8, nullptr);
    m.floor = [&text, &m, code, &match] {
      m.floor_found = 0;
      PCRE2_SIZE offset = 0;
      while (pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), offset,
                             0, match, nullptr) > 0) {
        offset = pcre2_get_ovector_pointer(match)[1];
        ++m.floor_found;
      }
    };
  }
  for (int i = 0; i < 15; ++i) {
    for (Measured& m : all) {
      m.ours_ms = std::min(m.ours_ms, Ms(m.ours));
      m.floor_ms = std::min(m.floor_ms, Ms(m.floor));
    }
  }
  pcre2_match_data_free(match);
  for (pcre2_code* code : codes) pcre2_code_free(code);

  bool exact = true;
  for (const Measured& m : all) {
    std::printf(
        "profile=%s page=%.1fMB addresses=%zu/%zu ours_ms=%.2f jit_find_all_ms=%.2f ratio=%.2f "
        "vs_default=%.2f\n",
        m.profile.name.c_str(), page.size() / 1048576.0, m.found, m.floor_found, m.ours_ms,
        m.floor_ms, m.ours_ms / m.floor_ms, m.ours_ms / all[0].ours_ms);
    exact = exact && m.found == m.floor_found && m.found == all[0].found;
  }
  return exact ? 0 : 1;
}
