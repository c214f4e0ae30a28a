#pragma once

// The text of Windows' wide calls: UTF-16, whose unit wchar_t is there. For the files that are
// Windows' own; UTF-8 everywhere else.

#include <string>
#include <string_view>

#include "text/utf16.h"

namespace picvault {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "for Windows, where wchar_t is UTF-16");

inline std::wstring Wide(std::string_view utf8) {
  const std::u16string text = Utf16FromUtf8(utf8);
  return std::wstring(text.begin(), text.end());
}

inline std::string Narrow(std::wstring_view wide) {
  return Utf8FromUtf16(
      std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

}  // namespace picvault
