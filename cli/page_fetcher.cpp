#include "cli/page_fetcher.h"

#include <chrono>
#include <utility>

#include "platform/download_url.h"

namespace picvault::cli {

PageFetcher::PageFetcher() : thread_(&PageFetcher::Run, this) {}

PageFetcher::~PageFetcher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void PageFetcher::Start(std::string url) {
  {
    std::lock_guard lock(mutex_);
    url_ = std::move(url);
    ready_ = false;
    received_ = 0;
  }
  changed_.notify_all();
}

std::string PageFetcher::Wait(const std::function<void(std::uint32_t)>& waiting) {
  std::unique_lock lock(mutex_);
  while (!changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return ready_; })) {
    lock.unlock();
    waiting(received_);
    lock.lock();
  }
  ready_ = false;
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  return std::move(page_);
}

void PageFetcher::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || url_.has_value(); });
    if (stopping_) return;
    const std::string url = std::move(*url_);
    url_.reset();
    lock.unlock();
    std::string page;
    std::exception_ptr error;
    try {
      page = FetchToMemory(url, [this](std::uint32_t received, std::uint32_t) {
        received_ = received;
        std::lock_guard stop_lock(mutex_);
        return stopping_;  // a fetch nobody waits for any more is cancelled
      });
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    page_ = std::move(page);
    error_ = error;
    ready_ = true;
    changed_.notify_all();
  }
}

}  // namespace picvault::cli
