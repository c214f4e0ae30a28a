// Account names and next-page markers of any kind through the address rules and the result
// file name. Properties: an address always leads to the viewer's host, under /n/, with no
// fragment; a result file name is always a plain name.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "net/url_parts.h"
#include "store/file_io.h"
#include "store/result_file.h"
#include "viewer/page_rules.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckAddress(const std::string& address) {
  const auto parts = picvault::ParseUrl(address);
  Check(parts.has_value());
  Check(parts->host == "viewer.test");
  Check(parts->port == "8741");
  Check(parts->path.starts_with("/n/"));
  Check(address.find('#') == std::string::npos);  // no fragment
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find('\n');
  const std::string_view name = input.substr(0, split);
  const std::string_view marker =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  const std::string base = "http://viewer.test:8741";
  const picvault::ViewerProfile& rules = picvault::DefaultProfile();
  CheckAddress(picvault::UserGalleryAddress(rules, base, name));
  CheckAddress(picvault::NextGalleryAddress(rules, base, name, marker));
  try {
    const std::string file = picvault::ResultFileName(name);
    Check(file.find('/') == std::string::npos && file.find('\0') == std::string::npos);
    Check(file != ".txt" || picvault::Trim(name).empty());
  } catch (const picvault::EFileError&) {
  }
  return 0;
}
