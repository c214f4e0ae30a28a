#pragma once

#include <string_view>

namespace picvault {

// Removes every leading and trailing character whose code is 32 or less (the space and the
// control characters below it; other kinds of space stay).
inline std::string_view Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  return text;
}

}  // namespace picvault
