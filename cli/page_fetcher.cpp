#include "cli/page_fetcher.h"

#include <stdexcept>
#include <utility>

namespace picvault::cli {

PageFetcher::PageFetcher(FetchPolicy policy, const ViewerProfile& profile, std::stop_token stop,
                         PageRetryEvent on_retry)
    : policy_(std::move(policy)),
      profile_(profile),
      on_retry_(std::move(on_retry)),
      stop_(std::move(stop)),
      pacer_(policy_.page_wait) {}

void PageFetcher::Start(std::string url, int page) {
  url_ = std::move(url);
  page_number_ = page;
}

PageFetcher::Page PageFetcher::Wait(const std::function<void(std::uint64_t)>& waiting) {
  if (!url_) throw std::logic_error("no page was asked for");
  const std::string url = std::exchange(url_, std::nullopt).value();
  Page page{std::exchange(spare_, std::string()), {}};
  pacer_.AwaitTurn(stop_);
  struct Ended {
    PagePacer& pacer;
    ~Ended() { pacer.FetchEnded(); }
  } ended{pacer_};
  auto last = std::chrono::steady_clock::now();
  report_ = FetchToMemory(
      url, policy_, page.bytes,
      [&](std::uint32_t received, std::uint32_t) {
        const auto now = std::chrono::steady_clock::now();
        if (now - last >= std::chrono::milliseconds(100)) {
          last = now;
          waiting(received);
        }
        return false;
      },
      [this](const FetchFailure& failure, int retry, int retries, std::chrono::milliseconds wait) {
        if (on_retry_) on_retry_(page_number_, failure, retry, retries, wait);
      },
      [this, &page]() -> std::optional<FetchFailure> {
        page.scanned = ScanPageBytes(profile_, page.bytes);
        if (!page.scanned.found.bare()) return std::nullopt;
        return ChallengeFailure(profile_, page.scanned.Text(page.bytes), false);
      },
      stop_);
  return page;
}

void PageFetcher::Recycle(std::string page) {
  if (page.capacity() > spare_.capacity()) spare_ = std::move(page);
}

}  // namespace picvault::cli
