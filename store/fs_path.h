#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace picvault {

// std::filesystem's paths from and to the UTF-8 text Picvault keeps paths in. A path made from
// a plain std::string is read in the system's code page on Windows, which is not UTF-8.
inline std::filesystem::path FsPath(std::string_view utf8) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

inline std::string Utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace picvault
