/*
 * ASCII is answered without calling ICU; other units go through u_toupper, which maps one
 * character to one.
 */
#include <unicode/uchar.h>

#include "text/text_case.h"

namespace picvault {

char32_t UpperCaseUnit(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - ('a' - 'A') : cp;
  if (cp > 0xFFFF) return cp;
  const auto upper = static_cast<char32_t>(u_toupper(static_cast<UChar32>(cp)));
  return upper > 0xFFFF ? cp : upper;
}

}  // namespace picvault
