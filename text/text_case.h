#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace picvault {

// Unicode simple upper-casing of one UTF-16 code unit: characters outside the Basic
// Multilingual Plane, and any whose upper case lies outside it, stay as they are.
char32_t UpperCaseUnit(char32_t code_point);

// Replaces every occurrence of `from` in `text` with `to`, comparing the two upper-cased
// character by character; occurrences are taken left to right without overlap, and the text
// outside them keeps its own letter case. An empty `from` leaves the text unchanged.
std::string ReplaceTextIgnoreCase(std::string_view text, std::string_view from,
                                  std::string_view to);

// The same replacement made ready once, for use on many texts.
class TextReplacer {
 public:
  TextReplacer(std::string_view from, std::string_view to);
  std::string Apply(std::string_view text) const;
  // The same into `out`, which is emptied first (so its storage can serve many texts).
  void ApplyTo(std::string_view text, std::string& out) const;

 private:
  std::u32string needle_;  // `from`, upper-cased
  std::string to_;
  // Bytes that may begin an occurrence: the ASCII ones whose upper case is the needle's first
  // character, and every non-ASCII byte (its character is then looked at in full).
  std::array<bool, 256> may_begin_{};
  // Eight copies of the two ASCII bytes that may begin one (the same twice for a character
  // without letter case), for skipping eight bytes at a time; 0 when the first is not ASCII.
  std::uint64_t first_upper_ = 0, first_lower_ = 0;
  bool ascii_needle_ = false;  // every character of the needle is ASCII
};

}  // namespace picvault
