#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace picvault {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One decoded character: its code point (U+FFFD for an ill-formed sequence) and the number of
// bytes it took. An ill-formed sequence takes its maximal subpart, never less than one byte.
struct Utf8Char {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

Utf8Char DecodeUtf8Char(const unsigned char* p, const unsigned char* end);

// The control characters a reader of text looks at one by one; every other ASCII byte it
// passes over sixteen at a time.
enum class Controls {
  kNone,           // only where a character is not ASCII
  kOtherLineEnds,  // VT, FF and CR: the line ends besides LF
  kNulVtFf,        // NUL (which ends a page text), VT and FF
};

// How many bytes from `p` on are ASCII and none of `controls`: the run a scan can pass over
// without looking at single bytes.
std::size_t PlainAsciiRun(const unsigned char* p, const unsigned char* end, Controls controls);

// True when every byte sequence of `bytes` is well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);

void AppendUtf8(std::string& out, char32_t code_point);

// What a pattern search needs to know of a text, found in one pass.
struct TextCheck {
  bool valid_utf8;
  // Every line ends in LF (a CR only ever stands right before an LF) and the text holds none
  // of the other newline characters VT, FF, NEL, LS and PS.
  bool lf_line_ends_only;
};

TextCheck CheckText(std::string_view text);

}  // namespace picvault
