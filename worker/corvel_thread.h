#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "text/page_text.h"
#include "toolkit/tthread.h"

namespace picvault {

class TDownLoadURL;
struct FetchFailure;
struct FetchReport;
struct HarvestChain;
struct PageOutcome;
struct PageFileTurnHeld;

// Fetches one page address into one file on a thread of its own, moving the window's progress
// bar as bytes arrive, then hands the window's PageDownloaded or DownloadFailed to the
// user-interface thread and frees itself without waiting for it (its thread is free for the
// next page at once; the page file stays the window's until the report has run). Once its chain is
// stopped, the fetch ends and nothing more of it reaches the window.
class TCorvelThread : public TThread {
 public:
  // Created suspended; the caller starts it with Resume().
  TCorvelThread(std::string url, std::string name, std::shared_ptr<HarvestChain> chain);

 protected:
  void Execute() override;

 private:
  bool DoDownload();
  // DoDownload's steps: the download action for this page, its run (true when the page came and
  // was read), and the report handed to the window.
  std::unique_ptr<TDownLoadURL> CreateAction(std::string& page, PageOutcome& outcome,
                                             std::shared_ptr<PageFileTurnHeld>& page_file_turn);
  bool RunAction(TDownLoadURL& action, std::string& page, PageOutcome& outcome);
  void HandOver(PageOutcome outcome, std::shared_ptr<PageFileTurnHeld> page_file_turn);
  void DownloadProgress(TDownLoadURL& Sender, std::uint32_t Progress, std::uint32_t ProgressMax,
                        std::uint32_t StatusCode, const std::string& StatusText, bool& Cancel);
  void UpdateProgress();
  // Starts reading the page after this one ahead, from this page's next-page marker.
  void ReadNextAhead(const std::optional<std::string>& marker, const FetchReport& report);
  // Says on the window, unless the harvest was stopped, that a fetch of page `page` is tried
  // again after a wait.
  static void ShowRetry(const std::stop_token& stop, int page, const FetchFailure& failure,
                        int retry, int retries, std::chrono::milliseconds wait);

  std::string Furl;
  std::string Fname;
  std::int32_t Fsize = 0;
  std::int32_t Fmax = 0;
  bool progress_due_ = false;  // counts not yet shown: they go with the final report
  std::shared_ptr<HarvestChain> chain_;
  std::stop_token stop_;
  int page_ = 0;                       // the page of its chain it fetches, counted from 1
  std::optional<std::string> marker_;  // of the page fetched, once it has come
  // What the window forms the next page's address with, as it was when this worker was made:
  // the page after this one is read ahead at the address the window will most likely ask for.
  std::string base_;
  std::string account_;
};

}  // namespace picvault
