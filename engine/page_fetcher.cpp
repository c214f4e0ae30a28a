#include "engine/page_fetcher.h"

#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace picvault {

namespace {

// Rooms of pages already read, for the pages of any harvest of the process after them. A page
// is a few hundred KB: freed, the allocator hands it back to the system, and the next page's
// room is faulted in again; a run of many one-page checks spent more on that than on reading
// the pages.
class SpareRooms {
 public:
  std::string Take() {
    std::lock_guard lock(mutex_);
    if (rooms_.empty()) return {};
    std::string room = std::move(rooms_.back());
    rooms_.pop_back();
    return room;
  }
  void GiveBack(std::string room) {
    if (room.capacity() == 0 || room.capacity() > kLargest) return;
    room.clear();
    std::lock_guard lock(mutex_);
    if (rooms_.size() < kMost) rooms_.push_back(std::move(room));
  }

 private:
  static constexpr std::size_t kMost = 16;          // a room or two for each harvest at once
  static constexpr std::size_t kLargest = 4 << 20;  // larger pages are rare: not kept
  std::mutex mutex_;
  std::vector<std::string> rooms_;
};

// Never destroyed: harvests may still run on detached threads while the process ends.
SpareRooms& Spares() {
  static SpareRooms* spares = new SpareRooms;
  return *spares;
}

}  // namespace

PageFetcher::PageFetcher(FetchPolicy policy, const ViewerProfile& profile, std::stop_token stop,
                         PageRetryEvent on_retry)
    : policy_(std::move(policy)),
      profile_(profile),
      on_retry_(std::move(on_retry)),
      stop_(std::move(stop)),
      asks_first_(policy_.page_wait.most.count() == 0),
      pacer_(policy_.page_wait) {
  sinks_ = FetchSinks{
      .body =
          [this](std::string_view data) {
            pending_.bytes.append(data);
            return true;
          },
      .expect = nullptr,  // the page grows into a room kept from an earlier one
      .restart = [this] { pending_.bytes.clear(); },
      .progress =
          [this](std::uint32_t received, std::uint32_t) {
            const auto now = std::chrono::steady_clock::now();
            if (waiting_ && now - last_waiting_ >= std::chrono::milliseconds(100)) {
              last_waiting_ = now;
              waiting_(received);
            }
            return false;
          },
      .on_retry =
          [this](const FetchFailure& failure, int retry, int retries,
                 std::chrono::milliseconds wait) {
            if (on_retry_) on_retry_(page_number_, failure, retry, retries, wait);
          },
      // The next-page link first (or the photos); a page without one is read for the other
      // too, and one with neither is looked at for a challenge.
      .judge = [this]() -> std::optional<FetchFailure> {
        pending_.scanned = StartScans(profile_, pending_.bytes);
        if (photos_first_) {
          ScanPhotos(pending_);
          if (!pending_.scanned.found.photos.empty()) return std::nullopt;
        }
        ScanNextPageLink(pending_);
        if (pending_.scanned.found.next_marker) return std::nullopt;
        ScanPhotos(pending_);
        if (!pending_.scanned.found.bare()) return std::nullopt;
        return ChallengeFailure(profile_, pending_.scanned.Text(pending_.bytes), false);
      },
  };
}

void PageFetcher::Start(std::string url, int page) {
  url_ = std::move(url);
  page_number_ = page;
  if (asks_first_) Begin();
}

void PageFetcher::Begin() {
  pending_ = Page{};
  pending_.bytes = Spares().Take();
  pacer_.AwaitTurn(stop_);
  fetch_.emplace(*url_, policy_, sinks_, stop_);
}

PageFetcher::Page PageFetcher::Wait(const std::function<void(std::uint64_t)>& waiting) {
  if (!url_) throw std::logic_error("no page was asked for");
  if (!fetch_) Begin();
  url_.reset();
  waiting_ = waiting;
  last_waiting_ = std::chrono::steady_clock::now();
  struct Ended {
    PageFetcher& fetcher;
    ~Ended() {
      fetcher.fetch_.reset();
      fetcher.waiting_ = nullptr;
      fetcher.pacer_.FetchEnded();
    }
  } ended{*this};
  report_ = fetch_->Finish();
  return std::move(pending_);
}

void PageFetcher::ScanPhotos(Page& page) const {
  picvault::ScanPhotos(profile_, page.bytes, page.scanned);
}

void PageFetcher::ScanNextPageLink(Page& page) const {
  picvault::ScanNextPageLink(profile_, page.bytes, page.scanned);
}

void PageFetcher::Recycle(std::string page) {
  Spares().GiveBack(std::move(page));
}

}  // namespace picvault
