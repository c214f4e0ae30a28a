#include "net/page_read_ahead.h"

#include <chrono>
#include <utility>

namespace picvault {

namespace {

// Pages kept read ahead and not yet taken: at most this many, and no more once they hold this
// much, so a harvest of large pages keeps one in memory ahead, not several.
constexpr std::size_t kMostAhead = 6;
// Once full, reading goes on when no more than this many are left: the reading thread wakes
// once for a few pages rather than once a page.
constexpr std::size_t kRefillAt = 2;
constexpr std::size_t kMostBytesAhead = 4u << 20;

}  // namespace

PageReadAhead::PageReadAhead(const FetchPolicy& policy, std::stop_token stop, PagePacer& pacer,
                             PageLook look)
    : policy_(policy), pacer_(pacer), look_(std::move(look)), on_stop_(std::move(stop), [this] {
        std::lock_guard lock(mutex_);
        quit_ = true;
        cancel_.request_stop();
        changed_.notify_all();
      }) {}

PageReadAhead::~PageReadAhead() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    cancel_.request_stop();
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool PageReadAhead::RoomAhead() const {
  std::size_t bytes = 0;
  for (const Entry& entry : ready_) bytes += entry.page.bytes.size();
  return ready_.empty() || (ready_.size() < kMostAhead && bytes < kMostBytesAhead);
}

void PageReadAhead::DropUnderLock(std::unique_lock<std::mutex>& lock) {
  // A read under way ends at once when called off, and is waited for, so that no two reads of
  // one harvest ever run at once.
  ++generation_;
  cancel_.request_stop();
  changed_.wait(lock, [this] { return reading_.empty(); });
  ready_.clear();
  full_ = false;
  next_url_.clear();
  guessed_.clear();
}

void PageReadAhead::NoteAsked(const std::string& url) {
  std::lock_guard lock(mutex_);
  asked_.insert(url);
}

bool PageReadAhead::WasAsked(const std::string& url) const {
  std::lock_guard lock(mutex_);
  return asked_.contains(url);
}

void PageReadAhead::Start(std::string url, int page, std::string base, std::string account,
                          RetryNotice on_retry) {
  std::unique_lock lock(mutex_);
  if (quit_) return;
  DropUnderLock(lock);
  guessed_.insert(url);
  next_url_ = std::move(url);
  next_page_ = page;
  base_ = std::move(base);
  account_ = std::move(account);
  on_retry_ = std::move(on_retry);
  if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  changed_.notify_all();
}

std::optional<PageReadAhead::Page> PageReadAhead::Take(
    const std::string& url, const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  std::unique_lock lock(mutex_);
  // The page being read, or the one about to be when its read has not begun yet.
  const auto coming = [this, &url] {
    return reading_ == url || (reading_.empty() && next_url_ == url);
  };
  const bool next = ready_.empty() ? coming() : ready_.front().url == url;
  if (!next) {
    if (!ready_.empty() || !reading_.empty() || !next_url_.empty()) DropUnderLock(lock);
    return std::nullopt;
  }
  while (ready_.empty()) {
    // A stop, or a drop, ends the read before it is ready: nothing to take.
    if (quit_ || !coming()) return std::nullopt;
    changed_.wait_for(lock, std::chrono::milliseconds(15));
    if (ready_.empty() && progress && received_ > 0) {
      const std::uint64_t received = received_, expected = expected_;
      lock.unlock();
      progress(received, expected);
      lock.lock();
    }
  }
  Page page = std::move(ready_.front().page);
  ready_.pop_front();
  if (ready_.size() <= kRefillAt) changed_.notify_all();  // room for the next reads
  return page;
}

void PageReadAhead::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] {
      return quit_ || (!next_url_.empty() && RoomAhead() && (!full_ || ready_.size() <= kRefillAt));
    });
    if (quit_) return;
    full_ = false;
    const std::string url = std::exchange(next_url_, std::string());
    const int page_number = next_page_;
    const std::uint64_t generation = generation_;
    const RetryNotice on_retry = on_retry_;
    const std::string base = base_, account = account_;
    cancel_ = std::stop_source();
    const std::stop_token cancel = cancel_.get_token();
    reading_ = url;
    received_ = 0;
    expected_ = 0;
    lock.unlock();

    Page page;
    // The page after it, from its bytes as they came: a guess the one who takes it checks.
    std::string after;
    pacer_.AwaitTurn(cancel);
    try {
      page.report = FetchToMemory(
          url, policy_, page.bytes,
          [this](std::uint32_t received, std::uint32_t expected) {
            received_ = received;
            expected_ = expected;
            return false;
          },
          [&on_retry, page_number](const FetchFailure& failure, int retry, int retries,
                                   std::chrono::milliseconds wait) {
            if (on_retry) on_retry(page_number, failure, retry, retries, wait);
          },
          [&] { return look_(page.bytes, base, account, after); }, cancel);
    } catch (...) {
      page.error = std::current_exception();
      after.clear();
    }
    pacer_.FetchEnded();
    page.expected = expected_;

    lock.lock();
    reading_.clear();
    if (generation == generation_ && !quit_) {
      ready_.push_back({url, std::move(page)});
      full_ = !RoomAhead();
      if (!after.empty() && !asked_.contains(after) && guessed_.insert(after).second) {
        next_url_ = std::move(after);
        next_page_ = page_number + 1;
      }
    }
    changed_.notify_all();
  }
}

}  // namespace picvault
