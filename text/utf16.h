#pragma once

#include <string>
#include <string_view>

namespace picvault {

// UTF-8 as UTF-16, the text of Windows' calls. An ill-formed sequence becomes U+FFFD, as when
// a page is decoded; nothing fails.
std::u16string Utf16FromUtf8(std::string_view text);

// UTF-16 as UTF-8. A surrogate without its other half becomes U+FFFD.
std::string Utf8FromUtf16(std::u16string_view text);

}  // namespace picvault
