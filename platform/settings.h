#pragma once

#include <chrono>
#include <string>

namespace picvault {

// The gallery viewer's host (host or host:port): PICVAULT_VIEWER_HOST when set and not empty,
// else the built-in default.
std::string ViewerHost();

// "http://" followed by the viewer host, with no path and no trailing slash.
std::string ViewerBaseAddress();

// The address Help > My Blog opens.
std::string BlogUrl();

// Limits of one page fetch. The time-outs can be shortened through PICVAULT_CONNECT_TIMEOUT
// and PICVAULT_STALL_TIMEOUT (whole seconds), which the fault tests use.
struct FetchLimits {
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds stall_timeout{60};  // no byte received for this long fails the fetch
  long max_redirects = 10;
};

FetchLimits CurrentFetchLimits();

}  // namespace picvault
