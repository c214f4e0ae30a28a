#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace picvault {

class CookieJar;

// The pause between the end of one page's fetch and the next page's request: a uniform random
// time from `least` to `most`. Zero keeps the pages coming as fast as the viewer answers.
struct PageWait {
  std::chrono::milliseconds least{0};
  std::chrono::milliseconds most{0};
  bool operator==(const PageWait&) const = default;
};

// How fetches are carried out: limits, time-outs, retries, trust, proxy and pace. Built once
// per harvest run and handed to every fetch of it; nothing inside a fetch reads the settings.
struct FetchPolicy {
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds stall_timeout{60};  // under one byte a second this long fails a try
  long max_redirects = 10;
  int retries = 4;                              // tries per page: 1 + retries
  std::chrono::milliseconds retry_base{1000};   // the first computed wait; later ones double
  std::uint64_t max_page_bytes = 128ull << 20;  // decoded bytes of one page
  std::string ca_file;     // PEM certificates trusted instead of the system's; empty: the system's
  std::string proxy;       // used over the environment's proxies; empty: the environment decides
  std::string user_agent;  // empty: "Picvault/VERSION"
  PageWait page_wait;
  // The cookie file's text (Netscape format), when one was given: sent with every request of a
  // harvest, with the cookies the viewer sets during it, which live as long as it does.
  std::optional<std::string> cookies;
  // The cookies of the harvest at hand (made from `cookies` when it starts); none: no cookies.
  std::shared_ptr<CookieJar> jar;
  // "Name: value" lines sent with every page request.
  std::vector<std::string> headers;
};

}  // namespace picvault
