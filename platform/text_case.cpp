/*
 * Replaces text without regard to letter case by comparing upper-cased code points rather than
 * bytes. The search text is folded once into a vector; a Cursor then walks the UTF-8 text and, at
 * each position, a copy of it probes ahead for a match. Unmatched stretches are copied from the
 * original bytes, not re-encoded from the folded characters.
 */
#include "platform/text_case.h"

#include <unicode/uchar.h>

#include <vector>

#include "platform/utf8.h"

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
    const Utf8Char c = DecodeUtf8Char(p, end);
    p += c.length;
    return UpperCaseUnit(c.code_point);
  }
};

std::vector<char32_t> UpperCodePoints(std::string_view s) {
  std::vector<char32_t> out;
  Cursor c{reinterpret_cast<const unsigned char*>(s.data()),
           reinterpret_cast<const unsigned char*>(s.data()) + s.size()};
  while (!c.AtEnd()) out.push_back(c.NextUpper());
  return out;
}

}  // namespace

std::string ReplaceTextIgnoreCase(std::string_view text, std::string_view from, std::string_view to) {
  const std::vector<char32_t> needle = UpperCodePoints(from);
  // An empty needle would match at once without moving the cursor, so the loop below would never
  // end.
  if (needle.empty()) return std::string(text);

  const auto begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto end = begin + text.size();
  std::string out;
  out.reserve(text.size());
  const unsigned char* kept_from = begin;  // start of the text not yet copied
  Cursor at{begin, end};
  while (!at.AtEnd()) {
    // A failed probe is thrown away and the search restarts one character on, so "aab" is still
    // found in "aaab".
    Cursor probe = at;
    std::size_t matched = 0;
    while (matched < needle.size() && !probe.AtEnd() && probe.NextUpper() == needle[matched]) {
      ++matched;
    }
    if (matched == needle.size()) {
      out.append(reinterpret_cast<const char*>(kept_from), reinterpret_cast<const char*>(at.p));
      out.append(to);
      at = probe;
      kept_from = probe.p;
    } else {
      at.NextUpper();
    }
  }
  out.append(reinterpret_cast<const char*>(kept_from), reinterpret_cast<const char*>(end));
  return out;
}

}  // namespace picvault
