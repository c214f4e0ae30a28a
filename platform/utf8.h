#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace picvault {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One decoded character: its code point (U+FFFD for an ill-formed sequence) and the number of
// bytes it took. An ill-formed sequence takes its maximal subpart, never less than one byte.
struct Utf8Char {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

Utf8Char DecodeUtf8Char(const unsigned char* p, const unsigned char* end);

// True when every byte sequence of `bytes` is well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);

void AppendUtf8(std::string& out, char32_t code_point);

}  // namespace picvault
