#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_set>

#include "net/download_url.h"
#include "net/fetch_policy.h"
#include "net/page_pacer.h"

namespace picvault {

// The pages of a harvest read ahead, on a thread of their own: from a page on, each page its
// next-page link leads to, fetched as soon as the page before has arrived, so that they travel
// while the pages before are handed over and read. Whoever then fetches a page takes it from
// here when it is the one read ahead, and fetches it itself otherwise (the read-ahead guessed
// wrong: it is dropped). Each fetch is the one the page would have had: the policy's retries,
// limits and pace. A few pages, of a few MiB at most, are kept ahead.
class PageReadAhead {
 public:
  // Says a read-ahead page's passing fault, with its page number, on the reading thread.
  using RetryNotice = std::function<void(int page, const FetchFailure& failure, int retry,
                                         int retries, std::chrono::milliseconds wait)>;
  // Looks at a page read ahead, on the reading thread, as each try brings it: sets `next` to the
  // address of the page after it on `base` for `account` (empty: none), and returns a failure
  // when the page must be fetched again (a challenge page). Given by the owner, which knows the
  // viewer's page rules.
  using PageLook = std::function<std::optional<FetchFailure>(
      std::string_view bytes, std::string_view base, std::string_view account, std::string& next)>;

  // `pacer` outlives this object. A stop of `stop` ends any read-ahead at once.
  PageReadAhead(const FetchPolicy& policy, std::stop_token stop, PagePacer& pacer, PageLook look);
  ~PageReadAhead();
  PageReadAhead(const PageReadAhead&) = delete;
  PageReadAhead& operator=(const PageReadAhead&) = delete;

  // Notes a page address as asked for in this harvest, whoever asked: a link to it is never
  // read ahead, so a link back ends the read-ahead as it ends the chain.
  void NoteAsked(const std::string& url);
  bool WasAsked(const std::string& url) const;

  // Reads ahead from `url` (page number `page`) on; the addresses of the pages after it are
  // formed with `base` and `account`. What was read ahead before is dropped.
  void Start(std::string url, int page, std::string base, std::string account,
             RetryNotice on_retry);

  struct Page {
    std::string bytes;
    std::uint64_t expected = 0;  // the length the answer announced; 0 when it announced none
    FetchReport report;
    std::exception_ptr error;  // why it could not be read: what its fetch threw
  };
  // The page at `url`, when it is the next one read ahead: waits until it has arrived, telling
  // `progress` the bytes received and expected about every 15 ms meanwhile. Nothing when `url`
  // is not the next one read ahead; then everything read ahead is dropped.
  std::optional<Page> Take(const std::string& url,
                           const std::function<void(std::uint64_t, std::uint64_t)>& progress);

 private:
  struct Entry {
    std::string url;
    Page page;
  };
  void Loop();
  void DropUnderLock(std::unique_lock<std::mutex>& lock);
  bool RoomAhead() const;  // under the lock

  const FetchPolicy policy_;
  PagePacer& pacer_;
  const PageLook look_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool quit_ = false;
  // What to read next, and how the pages after it are found.
  std::string next_url_;  // empty: nothing more
  int next_page_ = 0;
  std::string base_, account_;
  RetryNotice on_retry_;
  std::unordered_set<std::string> asked_;    // every page address the harvest asked for
  std::unordered_set<std::string> guessed_;  // those read ahead since the last drop
  std::uint64_t generation_ = 0;             // changes whenever the read-ahead is dropped
  std::string reading_;                      // the page being read, empty when none
  std::stop_source cancel_;                  // of the read under way
  std::deque<Entry> ready_;
  bool full_ = false;  // no room was left after the last read
  std::atomic<std::uint64_t> received_{0}, expected_{0};
  std::thread thread_;
  std::stop_callback<std::function<void()>> on_stop_;  // last: stops the read under way
};

}  // namespace picvault
