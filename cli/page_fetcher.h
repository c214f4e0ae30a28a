#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/download_url.h"

namespace picvault::cli {

// Fetches one page at a time on a thread of its own, so that the next page travels while the
// one before it is read and saved.
class PageFetcher {
 public:
  // Hears of a retry of the page numbered `page`, on the fetcher's thread.
  using PageRetryEvent = std::function<void(int page, const FetchFailure& failure, int retry,
                                            int retries, std::chrono::milliseconds wait)>;

  // A stop of `stop` ends the running fetch.
  PageFetcher(FetchPolicy policy, std::stop_token stop, PageRetryEvent on_retry);
  ~PageFetcher();  // cancels a fetch still running
  PageFetcher(const PageFetcher&) = delete;
  PageFetcher& operator=(const PageFetcher&) = delete;

  void Start(std::string url, int page);
  // The page Start asked for, or the error that ended its fetch. While it waits it calls
  // `waiting` with the bytes received so far, about ten times a second.
  std::string Wait(const std::function<void(std::uint64_t received)>& waiting);
  // Hands a page Wait returned back once it is read, so its room holds a later page: a page's
  // worth of memory freed on one thread and taken on another each time costs more than the
  // copy.
  void Recycle(std::string page);

 private:
  void Run();

  const FetchPolicy policy_;
  const PageRetryEvent on_retry_;
  std::stop_source cancel_;
  std::stop_callback<std::function<void()>> forward_stop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> url_;  // asked for, not yet taken up
  int page_number_ = 0;
  bool ready_ = false;
  std::string page_;
  std::string spare_;  // room for the next page
  std::exception_ptr error_;
  bool stopping_ = false;
  std::atomic<std::uint64_t> received_{0};
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace picvault::cli
