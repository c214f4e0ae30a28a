/*
 * Converts text between UTF-8 and UTF-16 one code point at a time, splitting and joining surrogate
 * pairs arithmetically.
 */
#include "text/utf16.h"

#include "text/utf8.h"

namespace picvault {

std::u16string Utf16FromUtf8(std::string_view text) {
  std::u16string out;
  // Well-formed UTF-8 never needs more UTF-16 units than it has bytes.
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const Utf8Char c = DecodeUtf8Char(p, end);
    p += c.length;
    if (c.code_point < 0x10000) {
      out.push_back(static_cast<char16_t>(c.code_point));
    } else {
      // U+1F600 leaves v = 0xF600, which becomes the pair D83D DE00.
      const char32_t v = c.code_point - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    }
  }
  return out;
}

std::string Utf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    char32_t cp = u;
    // A high surrogate that ends the text fails the bound on i + 1 and is replaced below.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((char32_t{u} - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      cp = kReplacementCharacter;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

}  // namespace picvault
