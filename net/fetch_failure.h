#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "net/fetch_policy.h"

namespace picvault {

// Why one try of a fetch failed, as the transfer reported it.
struct FetchFailure {
  enum class Kind {
    Transfer,     // the connection or the transfer failed: `curl_code`
    HttpStatus,   // the viewer answered `http_status` (400 or more)
    TooLarge,     // the page passed `limit_bytes`
    File,         // a file of our own could not be written
    Stopped,      // the harvest was stopped
    Certificate,  // the server's certificate could not be verified, or the CA file not used
    Proxy,        // the proxy failed: `curl_code`, or its answer `http_status` (407: log in)
    Challenge,    // the viewer answered with a challenge or rate-limit page instead of the page
  };
  Kind kind = Kind::Transfer;
  int curl_code = 0;  // a CURLcode
  long http_status = 0;
  std::optional<std::chrono::seconds> retry_after{};  // what the viewer asked us to wait
  std::uint64_t limit_bytes = 0;
  std::string detail{};  // libcurl's own words, or the file error
  std::string host{};    // HOST[:PORT] of the address asked for when it failed
  std::string proxy{};   // the proxy it went through, password hidden; empty: none
};

// Words for a failure, such as "HTTP 503", "page larger than 128 MiB",
// "Couldn't connect to server: ..." or, for a certificate, what it was and how to trust it.
std::string DescribeFailure(const FetchFailure& failure);

// A passing fault, which a new try may not meet: refused, reset or cut connections, time-outs,
// the statuses 408, 425, 429, 500, 502, 503 and 504 (from the viewer or the proxy), and a
// challenge or rate-limit page.
bool IsTransient(const FetchFailure& failure);

// A failure the user must know of to mend it (a certificate, a proxy, a viewer that challenges
// Picvault): said where the user sees it, also by the window, which otherwise only says
// "Download Error.".
bool NeedsTheUser(const FetchFailure& failure);

// What follows the failed try before retry `retry` (1, 2, ...): another try after `wait`, or
// none, with the reason in `give_up` when it is not simply the failure itself.
struct RetryPlan {
  bool retry = false;
  std::chrono::milliseconds wait{0};
  std::string give_up;  // for instance "HTTP 503; the viewer asks to wait 3600 s"
};

// The longest Retry-After that is waited for; a longer one fails the page at once.
inline constexpr std::chrono::seconds kLongestRetryAfter{300};

// `jitter` lies in [-0.5, 0.5]: the computed wait is retry_base x 2^(retry-1) x (1 + jitter),
// at most 60 x retry_base. A Retry-After the viewer sent is waited for as it stands.
RetryPlan PlanRetry(const FetchFailure& failure, int retry, const FetchPolicy& policy,
                    double jitter);

// The seconds a Retry-After value asks for: delta seconds, or an HTTP date measured from `now`
// (a date already past asks for none). Nothing for a value that is neither.
std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value, std::time_t now);

// "HTTP 503; retry 1 of 4 in 2 s": the words shown while a retry waits.
std::string RetryNoticeText(const FetchFailure& failure, int retry, int retries,
                            std::chrono::milliseconds wait);

// A fetch that did not end with the whole resource: the cause of its last try, typed.
class EDownloadError : public std::runtime_error {
 public:
  explicit EDownloadError(FetchFailure failure)
      : EDownloadError(failure, DescribeFailure(failure)) {}
  EDownloadError(FetchFailure failure, const std::string& message)
      : std::runtime_error(message), failure_(std::move(failure)) {}

  const FetchFailure& failure() const { return failure_; }
  FetchFailure::Kind kind() const { return failure_.kind; }

 private:
  FetchFailure failure_;
};

}  // namespace picvault
