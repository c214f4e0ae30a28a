#include "engine/page_fetcher.h"

#include <stdexcept>
#include <utility>

namespace picvault {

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
      // The next-page link first; a page without one is read for its photos too, and one with
      // neither is looked at for a challenge.
      .judge = [this]() -> std::optional<FetchFailure> {
        pending_.scanned = ScanNextPageLink(profile_, pending_.bytes);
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
  if (!spares_.empty()) {
    pending_.bytes = std::move(spares_.back());
    spares_.pop_back();
    pending_.bytes.clear();
  }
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

void PageFetcher::Recycle(std::string page) {
  if (spares_.size() < 2 && page.capacity() > 0) spares_.push_back(std::move(page));
}

}  // namespace picvault
