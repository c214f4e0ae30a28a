#pragma once

#include <curl/curl.h>

namespace picvault {

// Points a handle at the system's own trust store, for a fetch that names no CA file: on
// Linux the bundle libcurl was built with (Debian's ca-certificates), on Windows the
// certificates of Windows' store, checked by OpenSSL as on Linux.
void UseSystemTrustStore(CURL* handle);

}  // namespace picvault
