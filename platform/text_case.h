#pragma once

#include <string>
#include <string_view>

namespace picvault {

// Unicode simple upper-casing of one UTF-16 code unit: characters outside the Basic
// Multilingual Plane, and any whose upper case lies outside it, stay as they are.
char32_t UpperCaseUnit(char32_t code_point);

// Replaces every occurrence of `from` in `text` with `to`, comparing the two upper-cased
// character by character; occurrences are taken left to right without overlap, and the text
// outside them keeps its own letter case. An empty `from` leaves the text unchanged.
std::string ReplaceTextIgnoreCase(std::string_view text, std::string_view from, std::string_view to);

}  // namespace picvault
