#pragma once

#include <string>
#include <string_view>

namespace picvault {

// Turns the bytes of a fetched page into page text (UTF-8):
// - a leading EF BB BF, FF FE or FE FF selects UTF-8, UTF-16 LE or UTF-16 BE and is skipped;
//   after the UTF-8 mark any ill-formed sequence makes the whole text empty; an odd last
//   UTF-16 byte is dropped and an unpaired surrogate becomes U+FFFD;
// - with no mark the bytes are UTF-8, and each ill-formed sequence becomes U+FFFD;
// - the text ends at its first NUL;
// - CR LF, a lone CR and a lone LF each end a line, and every line, the last one included,
//   is followed by CR LF.
std::string PageTextFromBytes(std::string_view bytes);

// Reads the page file and turns it into page text. Throws EFileError.
std::string ReadPageText(const std::string& path);

}  // namespace picvault
