/*
 * Decodes, checks and writes UTF-8. The two whole-text checks share one loop: PlainAsciiRun()
 * skips the bytes that need no attention, and the byte it stops at is handled singly before the
 * next run. Both rely on each step moving forward by at least one byte.
 */
#include "text/utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace picvault {

// `p` must be below `end`, since the lead byte is read unchecked. An ill-formed sequence also
// reports the bytes it takes up, at least 1, for the caller to step over.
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
    // The offending byte is left out of the length, as it may begin a character itself: E2 82 41
    // reports 2 bytes, and 41 is decoded next.
    if (q >= end || *q < lo || *q > hi) return {kReplacementCharacter, taken, false};
    cp = (cp << 6) | (*q & 0x3F);
    ++taken;
    // The narrower range applies to the second byte only; later ones may be anything from 80 to
    // BF.
    lo = 0x80;
    hi = 0xBF;
  }
  return {cp, taken, true};
}

// Counts the leading bytes from 0x0E to 0x7F. Tab, CR, LF and NUL stop it too, so a caller must
// move past the stopping byte itself.
std::size_t PlainAsciiRun(const unsigned char* p, const unsigned char* end) {
  const unsigned char* const start = p;
#if defined(__SSE2__)
  // A signed compare puts the bytes from 0x80 up below 0x0E as well.
  const __m128i limit = _mm_set1_epi8(0x0E);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Bit i of the mask stands for byte i, so the lowest set bit gives the first stopping byte.
    const int stops = _mm_movemask_epi8(_mm_cmplt_epi8(v, limit));
    if (stops != 0)
      return static_cast<std::size_t>(p - start) + __builtin_ctz(static_cast<unsigned>(stops));
    p += 16;
  }
#else
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    // Subtracting 0x0E sets the high bit of a smaller byte. A borrow may also mark the byte above
    // it, so this tells only that the word holds a stop; the byte loop below finds where.
    const std::uint64_t below = (w - 0x0E0E0E0E0E0E0E0EULL) & ~w & 0x8080808080808080ULL;
    if (((w & 0x8080808080808080ULL) | below) != 0) break;
    p += 8;
  }
#endif
  while (p < end && *p >= 0x0E && *p < 0x80) ++p;
  return static_cast<std::size_t>(p - start);
}

bool IsValidUtf8(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto end = p + bytes.size();
  while (p < end) {
    p += PlainAsciiRun(p, end);
    if (p == end) break;
    const Utf8Char c = DecodeUtf8Char(p, end);
    if (!c.valid) return false;
    p += c.length;
  }
  return true;
}

TextCheck CheckText(std::string_view text) {
  auto p = reinterpret_cast<const unsigned char*>(text.data());
  const auto end = p + text.size();
  bool lf_only = true;
  while (p < end) {
    p += PlainAsciiRun(p, end);
    if (p == end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      // A CR passes only right before an LF, which the next round then accepts by itself.
      if (c == 0x0B || c == 0x0C || (c == '\r' && (p + 1 == end || p[1] != '\n'))) lf_only = false;
      ++p;
      continue;
    }
    const Utf8Char decoded = DecodeUtf8Char(p, end);
    // The rest stays unread, so nothing is claimed about its line ends.
    if (!decoded.valid) return {false, false};
    const char32_t cp = decoded.code_point;
    if (cp == 0x85 || cp == 0x2028 || cp == 0x2029) lf_only = false;
    p += decoded.length;
  }
  return {true, lf_only};
}

// Surrogates and values past U+10FFFF are not turned away here: the caller must replace them
// first.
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
    // U+1F600 becomes F0 9F 98 80: three bits, then six in each following byte.
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace picvault
