#include "cli/page_fetcher.h"

#include <chrono>
#include <utility>

namespace picvault::cli {

PageFetcher::PageFetcher(FetchPolicy policy, std::stop_token stop, PageRetryEvent on_retry)
    : policy_(std::move(policy)),
      on_retry_(std::move(on_retry)),
      forward_stop_(std::move(stop), [this] { cancel_.request_stop(); }),
      thread_(&PageFetcher::Run, this) {}

PageFetcher::~PageFetcher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cancel_.request_stop();
  changed_.notify_all();
  thread_.join();
}

void PageFetcher::Start(std::string url, int page) {
  {
    std::lock_guard lock(mutex_);
    url_ = std::move(url);
    page_number_ = page;
    ready_ = false;
    received_ = 0;
  }
  changed_.notify_all();
}

std::string PageFetcher::Wait(const std::function<void(std::uint64_t)>& waiting) {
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

void PageFetcher::Recycle(std::string page) {
  std::lock_guard lock(mutex_);
  if (page.capacity() > spare_.capacity()) spare_ = std::move(page);
}

void PageFetcher::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || url_.has_value(); });
    if (stopping_) return;
    const std::string url = std::move(*url_);
    const int page_number = page_number_;
    url_.reset();
    std::string page = std::move(spare_);
    spare_.clear();
    lock.unlock();
    std::exception_ptr error;
    try {
      FetchToMemory(
          url, policy_, page,
          [this](std::uint32_t received, std::uint32_t) {
            received_ = received;
            return false;
          },
          [&](const FetchFailure& failure, int retry, int retries, std::chrono::milliseconds wait) {
            if (on_retry_) on_retry_(page_number, failure, retry, retries, wait);
          },
          cancel_.get_token());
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
