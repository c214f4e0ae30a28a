/*
 * Decodes, checks and encodes UTF-8. The rules for well-formed sequences sit in DecodeUtf8Char,
 * and IsValidUtf8 steps through its input with that decoder, passing over plain ASCII eight bytes
 * at a time. AppendUtf8 goes the other way, from a code point to bytes.
 */
#include "platform/utf8.h"

#include <cstdint>
#include <cstring>

namespace picvault {

// Needs p < end: the lead byte is read before any bounds check.
Utf8Char DecodeUtf8Char(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = *p;
  if (lead < 0x80) return {lead, 1, true};

  // Allowed range of the second byte and the number of continuation bytes, per lead byte
  // (Unicode's table of well-formed sequences: no overlongs, no surrogates, nothing past U+10FFFF).
  unsigned char lo = 0x80, hi = 0xBF;
  std::size_t extra = 0;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {kReplacementCharacter, 1, false};
  }

  std::size_t taken = 1;
  for (std::size_t i = 0; i < extra; ++i) {
    const unsigned char* q = p + taken;
    // The offending byte is not counted, so the caller decodes it next: E2 82 41 gives U+FFFD with
    // length 2, then "A".
    if (q >= end || *q < lo || *q > hi) return {kReplacementCharacter, taken, false};
    // Each byte adds six bits: E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (*q & 0x3F);
    ++taken;
    // Only the second byte can have a narrowed range; later ones take the full 80 to BF.
    lo = 0x80;
    hi = 0xBF;
  }
  return {cp, taken, true};
}

namespace {

// True when none of the eight bytes has its high bit set.
inline bool AllAscii(std::uint64_t w) { return (w & 0x8080808080808080ULL) == 0; }

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto end = p + bytes.size();
  while (p < end) {
    if (end - p >= 8) {
      std::uint64_t w;
      // Copied because p may have any alignment, which a direct 64-bit read does not allow.
      std::memcpy(&w, p, 8);
      if (AllAscii(w)) {
        p += 8;
        continue;
      }
    }
    const Utf8Char c = DecodeUtf8Char(p, end);
    if (!c.valid) return false;
    p += c.length;
  }
  return true;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace picvault
