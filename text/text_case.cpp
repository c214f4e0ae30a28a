/*
 * Replaces text without regard to case, comparing upper-cased code points but copying the original
 * bytes. A TextReplacer prepares the needle and a table of possible first bytes once; ApplyTo()
 * skips through the text by that table and decodes only where an occurrence might begin.
 */
#include "text/text_case.h"

#include <unicode/uchar.h>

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
  for (unsigned b = 0; b < 256; ++b) {
    // Non-ASCII bytes must pass even for an ASCII needle: U+0131 upper-cases to 'I'. The emptiness
    // test guards front().
    may_begin_[b] = b >= 0x80 || (!needle_.empty() && UpperCaseUnit(b) == needle_.front());
  }
}

std::string TextReplacer::Apply(std::string_view text) const {
  std::string out;
  ApplyTo(text, out);
  return out;
}

void TextReplacer::ApplyTo(std::string_view text, std::string& out) const {
  // `text` must not view `out`, whose contents go before `text` is read.
  out.clear();
  // An empty needle would match everywhere without moving `at`, and the loop below would not end.
  if (needle_.empty()) {
    out.append(text);
    return;
  }
  const auto begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto end = begin + text.size();
  const unsigned char* kept_from = begin;  // start of the text not yet copied
  const unsigned char* at = begin;
  while (at < end) {
    // Most characters are ASCII and do not even begin an occurrence: settle those at once.
    if (!may_begin_[*at]) {
      ++at;
      continue;
    }
    // The probe runs ahead while `at` stays, so a failed comparison retries from the next
    // character: "aab" in "aaab" fails at 0 and matches at 1.
    Cursor probe{at, end};
    std::size_t matched = 0;
    while (matched < needle_.size() && !probe.AtEnd() && probe.NextUpper() == needle_[matched]) {
      ++matched;
    }
    if (matched == needle_.size()) {
      out.append(reinterpret_cast<const char*>(kept_from), reinterpret_cast<const char*>(at));
      out.append(to_);
      at = probe.p;
      kept_from = probe.p;
    } else {
      // Steps over a whole character, so that no comparison begins inside one.
      at += *at < 0x80 ? 1 : DecodeUtf8Char(at, end).length;
    }
  }
  out.append(reinterpret_cast<const char*>(kept_from), reinterpret_cast<const char*>(end));
}

}  // namespace picvault
