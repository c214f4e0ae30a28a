#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <stop_token>

#include "net/fetch_policy.h"

namespace picvault {

// Keeps the page requests of one harvest apart: each waits until a time drawn from the
// policy's page wait has passed since the previous page's fetch ended. The first page does
// not wait, nor does a retry (its back-off is its own wait). Safe to use from the threads that
// fetch a harvest's pages one after the other.
class PagePacer {
 public:
  explicit PagePacer(PageWait wait) : wait_(wait) {}

  // Returns when the next page may be asked for, or at once when `stop` is requested.
  void AwaitTurn(const std::stop_token& stop);
  // A page's fetch has ended now.
  void FetchEnded();

 private:
  const PageWait wait_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_end_;
};

}  // namespace picvault
