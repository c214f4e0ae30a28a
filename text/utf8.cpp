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

namespace {

#if defined(__SSE2__)
// The bytes of `v` that stop a run: those from 0x80 up (below zero when signed), and those of
// `kStops`, a range of ASCII control characters or three of them.
template <unsigned char... kStops>
__m128i Stops(__m128i v) {
  __m128i stop = _mm_cmplt_epi8(v, _mm_setzero_si128());
  ((stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kStops))))), ...);
  return stop;
}
template <>
__m128i Stops<0x0B, 0x0C, '\r'>(__m128i v) {
  const __m128i in_range =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x0A)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x0E)));
  return _mm_or_si128(_mm_cmplt_epi8(v, _mm_setzero_si128()), in_range);
}
#endif

template <unsigned char... kStops>
std::size_t RunWithout(const unsigned char* p, const unsigned char* end) {
  const unsigned char* const start = p;
#if defined(__SSE2__)
  // Thirty-two bytes a step, as two halves.
  while (end - p >= 32) {
    const __m128i low = Stops<kStops...>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const __m128i high =
        Stops<kStops...>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(low)) |
                           static_cast<unsigned>(_mm_movemask_epi8(high)) << 16;
    if (stops != 0) return static_cast<std::size_t>(p - start) + __builtin_ctz(stops);
    p += 32;
  }
#endif
  while (p < end && *p < 0x80 && ((*p != kStops) && ...)) ++p;
  return static_cast<std::size_t>(p - start);
}

}  // namespace

std::size_t PlainAsciiRun(const unsigned char* p, const unsigned char* end, Controls controls) {
  switch (controls) {
    case Controls::kNone:
      return RunWithout<>(p, end);
    case Controls::kOtherLineEnds:
      return RunWithout<0x0B, 0x0C, '\r'>(p, end);
    case Controls::kNulVtFf:
      return RunWithout<0x00, 0x0B, 0x0C>(p, end);
  }
  return 0;
}

bool IsValidUtf8(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto end = p + bytes.size();
  while (p < end) {
    p += PlainAsciiRun(p, end, Controls::kNone);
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
    p += PlainAsciiRun(p, end, Controls::kOtherLineEnds);
    if (p == end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      if (c == 0x0B || c == 0x0C || (c == '\r' && (p + 1 == end || p[1] != '\n'))) lf_only = false;
      ++p;
      continue;
    }
    const Utf8Char decoded = DecodeUtf8Char(p, end);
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
