#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "net/download_url.h"
#include "net/page_pacer.h"
#include "viewer/page_chain.h"
#include "viewer/viewer_profile.h"

namespace picvault {

// Fetches the pages of one harvest, one at a time, on the harvest's own thread, and reads each
// as it arrives: first its next-page link, so that the next page can be asked for at once and
// travel while this one is read and saved; a challenge page in its place is a passing fault of
// its fetch. When the policy keeps the pages apart (a page wait), each is asked for only once
// its turn has come, in Wait. (Handing each page to a fetching thread of its own cost two thread
// wake-ups a page, more than the saving it hid.)
class PageFetcher {
 public:
  // Hears of a retry of the page numbered `page`.
  using PageRetryEvent = std::function<void(int page, const FetchFailure& failure, int retry,
                                            int retries, std::chrono::milliseconds wait)>;

  // A stop of `stop` ends the running fetch. `profile` outlives the fetcher.
  PageFetcher(FetchPolicy policy, const ViewerProfile& profile, std::stop_token stop,
              PageRetryEvent on_retry);

  // Asks for the page at `url`, numbered `page`, which the next Wait brings: its request goes
  // out now, unless the policy's page wait keeps it for Wait. A page asked for and not waited
  // for is called off when the fetcher goes.
  void Start(std::string url, int page);

  // The page Start asked for, as it came and as far as its scans have read it: its next-page
  // marker, and its photos too when it had no next-page link (they tell a challenge page from a
  // gallery's last one), or, when photos come first, its photos, and its next-page marker too
  // when it had none; or the error that ended its fetch (EDownloadError, EPageNotRead).
  // While it waits it calls `waiting` with the bytes received so far, about ten times a second.
  struct Page {
    std::string bytes;
    ScannedPage scanned;
  };
  Page Wait(const std::function<void(std::uint64_t received)>& waiting);
  // Pages are read for their photos before their next-page link from now on: for a harvest
  // that may end at a page's photos and asks for no page before it knows.
  void ReadPhotosFirst() { photos_first_ = true; }
  // Find the photos and the next-page marker of a page Wait brought, if they were not found
  // already. Throw EPageNotRead.
  void ScanPhotos(Page& page) const;
  void ScanNextPageLink(Page& page) const;
  // Hands a page Wait returned back once it is read, so its room holds a later page, of this
  // harvest or another.
  void Recycle(std::string page);
  // What the fetch of the page Wait returned last saw on its way.
  const FetchReport& LastReport() const { return report_; }

 private:
  void Begin();  // the request of the page asked for goes out

  const FetchPolicy policy_;
  const ViewerProfile& profile_;
  const PageRetryEvent on_retry_;
  const std::stop_token stop_;
  const bool asks_first_;  // no page wait: a page is asked for as soon as its address is known
  bool photos_first_ = false;
  std::optional<std::string> url_;  // asked for, not yet waited for
  int page_number_ = 0;
  Page pending_;  // the page on its way
  std::function<void(std::uint64_t)> waiting_;
  std::chrono::steady_clock::time_point last_waiting_{};
  FetchSinks sinks_;
  std::optional<BegunFetch> fetch_;  // after the sinks and the page it fills: goes first
  FetchReport report_;
  PagePacer pacer_;
};

}  // namespace picvault
