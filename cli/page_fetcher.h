#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "net/download_url.h"
#include "net/page_pacer.h"
#include "viewer/page_chain.h"
#include "viewer/viewer_profile.h"

namespace picvault::cli {

// Fetches the pages of one harvest, one at a time, on the harvest's own thread, keeping them
// apart as the policy's page wait says, and reads each as it arrives: a challenge page in its
// place is a passing fault of its fetch. (Handing each
// page to a fetching thread of its own, so the next page would travel while one is saved, cost
// two thread wake-ups a page, more than the saving it hid.)
class PageFetcher {
 public:
  // Hears of a retry of the page numbered `page`.
  using PageRetryEvent = std::function<void(int page, const FetchFailure& failure, int retry,
                                            int retries, std::chrono::milliseconds wait)>;

  // A stop of `stop` ends the running fetch. `profile` outlives the fetcher.
  PageFetcher(FetchPolicy policy, const ViewerProfile& profile, std::stop_token stop,
              PageRetryEvent on_retry);

  // Names the page the next Wait fetches.
  void Start(std::string url, int page);
  // The page Start named, as it came and as its scans read it; or the error that ended its
  // fetch (EDownloadError, EPageNotRead). While it fetches it calls `waiting` with the bytes
  // received so far, about ten times a second.
  struct Page {
    std::string bytes;
    ScannedPage scanned;
  };
  Page Wait(const std::function<void(std::uint64_t received)>& waiting);
  // Hands a page Wait returned back once it is read, so its room holds the next page.
  void Recycle(std::string page);
  // What the fetch of the page Wait returned last saw on its way.
  const FetchReport& LastReport() const { return report_; }

 private:
  const FetchPolicy policy_;
  const ViewerProfile& profile_;
  const PageRetryEvent on_retry_;
  const std::stop_token stop_;
  std::optional<std::string> url_;
  int page_number_ = 0;
  std::string spare_;  // room for the next page
  FetchReport report_;
  PagePacer pacer_;
};

}  // namespace picvault::cli
