#include <windows.h>

#include <array>
#include <vector>

#include "text/text_case.h"

namespace picvault {

namespace {

// The system's upper case of every unit of the Basic Multilingual Plane, asked for once: one
// call of LCMapStringEx a range rather than one a character. Windows maps case one unit to
// one; surrogates are halves of characters beyond the plane and stay as they are.
using UpperTable = std::array<char16_t, 0x10000>;

UpperTable MakeUpperTable() {
  UpperTable table{};
  for (std::size_t u = 0; u < table.size(); ++u) table[u] = static_cast<char16_t>(u);
  const auto map = [&table](std::size_t from, std::size_t to) {
    const int n = static_cast<int>(to - from);
    std::vector<wchar_t> out(static_cast<std::size_t>(n));
    const int done = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE,
                                   reinterpret_cast<const wchar_t*>(&table[from]), n, out.data(), n,
                                   nullptr, nullptr, 0);
    if (done != n) return;  // the range keeps its own case rather than a shifted one
    for (int i = 0; i < n; ++i) table[from + i] = static_cast<char16_t>(out[i]);
  };
  map(0, 0xD800);
  map(0xE000, 0x10000);
  return table;
}

}  // namespace

char32_t UpperCaseUnit(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - ('a' - 'A') : cp;
  if (cp > 0xFFFF) return cp;
  static const UpperTable table = MakeUpperTable();
  return table[cp];
}

}  // namespace picvault
