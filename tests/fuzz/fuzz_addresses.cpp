// Account names and next-page markers of any kind through the address rules and the result
// file name. Properties: an address always leads to the viewer's host, under /n/, with no
// fragment; a result file name is always a plain name.

#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "harvest/page_rules.h"
#include "platform/file_io.h"
#include "platform/result_file.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextFree {
  void operator()(char* text) const { curl_free(text); }
};

std::string Part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK) return {};
  std::unique_ptr<char, TextFree> text(raw);
  return text.get();
}

void CheckAddress(const std::string& address) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  Check(url != nullptr);
  Check(curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) == CURLUE_OK);
  Check(Part(url.get(), CURLUPART_HOST) == "viewer.test");
  Check(Part(url.get(), CURLUPART_PORT) == "8741");
  Check(Part(url.get(), CURLUPART_PATH).starts_with("/n/"));
  Check(Part(url.get(), CURLUPART_FRAGMENT).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find('\n');
  const std::string_view name = input.substr(0, split);
  const std::string_view marker =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  const std::string base = "http://viewer.test:8741";
  CheckAddress(picvault::UserGalleryAddress(base, name));
  CheckAddress(picvault::NextGalleryAddress(base, name, marker));
  try {
    const std::string file = picvault::ResultFileName(name);
    Check(file.find('/') == std::string::npos && file.find('\0') == std::string::npos);
    Check(file != ".txt" || picvault::Trim(name).empty());
  } catch (const picvault::EFileError&) {
  }
  return 0;
}
