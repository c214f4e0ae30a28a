#include "text/text_case.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "text/utf8.h"

namespace picvault {

char32_t UpperCaseUnit(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - ('a' - 'A') : cp;
  if (cp > 0xFFFF) return cp;
  const auto upper = static_cast<char32_t>(u_toupper(static_cast<UChar32>(cp)));
  return upper > 0xFFFF ? cp : upper;
}

namespace {

struct Cursor {
  const unsigned char* p;
  const unsigned char* end;

  bool AtEnd() const { return p >= end; }
  // Upper case of the character at p; moves past it.
  char32_t NextUpper() {
    if (*p < 0x80) return UpperCaseUnit(*p++);
    // Ill-formed bytes compare as U+FFFD, and their length is at least 1, so the cursor still
    // advances.
    const Utf8Char c = DecodeUtf8Char(p, end);
    p += c.length;
    return UpperCaseUnit(c.code_point);
  }
};

std::u32string UpperCodePoints(std::string_view s) {
  std::u32string out;
  Cursor c{reinterpret_cast<const unsigned char*>(s.data()),
           reinterpret_cast<const unsigned char*>(s.data()) + s.size()};
  while (!c.AtEnd()) out.push_back(c.NextUpper());
  return out;
}

}  // namespace

std::string ReplaceTextIgnoreCase(std::string_view text, std::string_view from,
                                  std::string_view to) {
  return TextReplacer(from, to).Apply(text);
}

TextReplacer::TextReplacer(std::string_view from, std::string_view to)
    : needle_(UpperCodePoints(from)), to_(to) {
  if (needle_.empty()) return;
  // Upper-casing keeps ASCII ASCII, so only the needle's upper-case first character and its
  // lower case begin an occurrence among the ASCII bytes.
  const char32_t first = needle_.front();
  for (unsigned b = 0; b < 256; ++b) {
    may_begin_[b] = b >= 0x80 || (first < 0x80 && UpperCaseUnit(b) == first);
  }
  if (first < 0x80) {
    const std::uint64_t ones = 0x0101010101010101ULL;
    first_upper_ = ones * first;
    first_lower_ = ones * (first >= 'A' && first <= 'Z' ? first + ('a' - 'A') : first);
  }
  ascii_needle_ = std::all_of(needle_.begin(), needle_.end(), [](char32_t c) { return c < 0x80; });
}

std::string TextReplacer::Apply(std::string_view text) const {
  std::string out;
  ApplyTo(text, out);
  return out;
}

namespace {

// Flags (0x80) the bytes of `w` that are the byte `pattern` holds eight of: the first one flagged
// is the first such byte; a later flag may be wrong.
std::uint64_t HasByte(std::uint64_t w, std::uint64_t pattern) {
  const std::uint64_t x = w ^ pattern;
  return (x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL;
}

}  // namespace

void TextReplacer::ApplyTo(std::string_view text, std::string& out) const {
  out.clear();
  if (needle_.empty()) {
    out.append(text);
    return;
  }
  const auto begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto end = begin + text.size();
  const unsigned char* kept_from = begin;  // start of the text not yet copied
  const unsigned char* at = begin;
  while (at < end) {
    // Most characters are ASCII and do not even begin an occurrence: settle those at once,
    // eight at a time where none of the eight may.
    if (first_upper_ != 0) {
      while (end - at >= 8) {
        std::uint64_t w;
        std::memcpy(&w, at, 8);
        const std::uint64_t stops =
            (w & 0x8080808080808080ULL) | HasByte(w, first_upper_) | HasByte(w, first_lower_);
        if (stops != 0) {
          at += std::countr_zero(stops) / 8;  // the first such byte: its flag is exact
          break;
        }
        at += 8;
      }
      if (at == end) break;
    }
    if (!may_begin_[*at]) {
      ++at;
      continue;
    }
    // An ASCII needle over ASCII text compares byte by byte; a character beyond ASCII, in the
    // text, is looked at in full (its upper case may be ASCII).
    const unsigned char* p = at;
    std::size_t matched = 0;
    if (ascii_needle_) {
      while (matched < needle_.size() && p < end && *p < 0x80 &&
             UpperCaseUnit(*p) == needle_[matched]) {
        ++p;
        ++matched;
      }
    }
    if (matched < needle_.size() && (!ascii_needle_ || (p < end && *p >= 0x80))) {
      Cursor probe{p, end};
      while (matched < needle_.size() && !probe.AtEnd() && probe.NextUpper() == needle_[matched]) {
        ++matched;
      }
      p = probe.p;
    }
    if (matched == needle_.size()) {
      out.append(reinterpret_cast<const char*>(kept_from), reinterpret_cast<const char*>(at));
      out.append(to_);
      at = p;
      kept_from = p;
    } else {
      at += *at < 0x80 ? 1 : DecodeUtf8Char(at, end).length;
    }
  }
  out.append(reinterpret_cast<const char*>(kept_from), reinterpret_cast<const char*>(end));
}

}  // namespace picvault
