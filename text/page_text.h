#pragma once

#include <string>
#include <string_view>

#include "text/utf8.h"

namespace picvault {

// What a pattern search reads: a page text, or bytes whose matches are those of their page text,
// with what the search needs to know of it.
struct TextToScan {
  std::string_view text;
  TextCheck check;
};

// The text of a page, with what the pattern searches need to know of it (valid UTF-8? only
// LF line ends?), found once when the text is made rather than by every search.
class PageText {
 public:
  PageText() = default;
  explicit PageText(std::string text) : text_(std::move(text)), check_(CheckText(text_)) {}
  PageText(std::string text, TextCheck check) : text_(std::move(text)), check_(check) {}

  const std::string& str() const { return text_; }
  TextCheck check() const { return check_; }
  operator TextToScan() const { return {text_, check_}; }

 private:
  std::string text_;
  TextCheck check_{true, true};
};

// Turns the bytes of a fetched page into page text (UTF-8):
// - a leading EF BB BF, FF FE or FE FF selects UTF-8, UTF-16 LE or UTF-16 BE and is skipped;
//   after the UTF-8 mark any ill-formed sequence makes the whole text empty; an odd last
//   UTF-16 byte is dropped and an unpaired surrogate becomes U+FFFD;
// - with no mark the bytes are UTF-8, and each ill-formed sequence becomes U+FFFD;
// - the text ends at its first NUL;
// - CR LF, a lone CR and a lone LF each end a line, and every line, the last one included,
//   is followed by CR LF.
PageText PageTextFromBytes(std::string_view bytes);

// Whether the page text of `bytes` is the bytes themselves with every LF made CR LF (and a CR LF
// added when they do not end in one): well-formed UTF-8 without a mark, holding no NUL, no CR
// and none of the other newline characters VT, FF, NEL, LS and PS.
bool TextDiffersOnlyInLineEnds(std::string_view bytes);

}  // namespace picvault
