#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace picvault::cli {

// Fetches one page at a time on a thread of its own, so that the next page travels while the
// one before it is read and saved.
class PageFetcher {
 public:
  PageFetcher();
  ~PageFetcher();  // cancels a fetch still running
  PageFetcher(const PageFetcher&) = delete;
  PageFetcher& operator=(const PageFetcher&) = delete;

  void Start(std::string url);
  // The page Start asked for, or the error that ended its fetch. While it waits it calls
  // `waiting` with the bytes received so far, about ten times a second.
  std::string Wait(const std::function<void(std::uint32_t received)>& waiting);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> url_;  // asked for, not yet taken up
  bool busy_ = false;
  bool ready_ = false;
  std::string page_;
  std::exception_ptr error_;
  bool stopping_ = false;
  std::atomic<std::uint32_t> received_{0};
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace picvault::cli
