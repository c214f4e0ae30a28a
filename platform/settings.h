#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace picvault {

// The gallery viewer's host (host or host:port): PICVAULT_VIEWER_HOST when set and not empty,
// else the built-in default.
std::string ViewerHost();

// "http://" followed by the viewer host, with no path and no trailing slash.
std::string ViewerBaseAddress();

// The address Help > My Blog opens.
std::string BlogUrl();

// How page fetches are carried out: limits, time-outs and retries. Built once per harvest run
// and handed to every fetch of it; nothing inside a fetch reads the environment.
struct FetchPolicy {
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds stall_timeout{60};  // under one byte a second this long fails a try
  long max_redirects = 10;
  int retries = 4;                              // tries per page: 1 + retries
  std::chrono::milliseconds retry_base{1000};   // the first computed wait; later ones double
  std::uint64_t max_page_bytes = 128ull << 20;  // decoded bytes of one page
};

// The built-in defaults overridden by PICVAULT_CONNECT_TIMEOUT, PICVAULT_STALL_TIMEOUT (whole
// seconds), PICVAULT_RETRIES, PICVAULT_RETRY_BASE_MS and PICVAULT_MAX_PAGE_MB. A value that is
// not a number in range leaves the default.
FetchPolicy FetchPolicyFromEnvironment();

}  // namespace picvault
