#pragma once

#include <string>
#include <string_view>

#include "platform/utf8.h"

namespace picvault {

// The text of a page, with what the pattern searches need to know of it (valid UTF-8? only
// LF line ends?), found once when the text is made rather than by every search.
class PageText {
 public:
  PageText() = default;
  explicit PageText(std::string text) : text_(std::move(text)), check_(CheckText(text_)) {}
  PageText(std::string text, TextCheck check) : text_(std::move(text)), check_(check) {}

  const std::string& str() const { return text_; }
  TextCheck check() const { return check_; }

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

// Reads the page file and turns it into page text. Throws EFileError.
PageText ReadPageText(const std::string& path);

}  // namespace picvault
