#include "worker/corvel_thread.h"

#include <QProgressBar>

#include <memory>
#include <mutex>

#include "app/form1.h"
#include "harvest/harvest_chain.h"
#include "platform/download_url.h"

namespace picvault {

TCorvelThread::TCorvelThread(std::string url, std::string name, std::shared_ptr<HarvestChain> chain)
    : chain_(std::move(chain)), stop_(chain_->stop.get_token()), page_(chain_->pages_started) {
  FreeOnTerminate = true;
  Furl = std::move(url);
  Fname = std::move(name);
}

void TCorvelThread::Execute() {
  DoDownload();
}

namespace {

// Held by a worker from the moment it replaces the page file until the window has read it, so
// that while two harvests run at once each page report reads the page its own worker fetched.
std::mutex& PageFileTurn() {
  static std::mutex turn;
  return turn;
}

}  // namespace

bool TCorvelThread::DoDownload() {
  bool succeeded = true;
  std::unique_lock page_file_turn(PageFileTurn(), std::defer_lock);
  {
    auto action = std::make_unique<TDownLoadURL>();
    action->URL = Furl;
    action->Filename = Fname;
    action->Policy = chain_->policy;
    action->StopToken = stop_;
    action->OnDownloadProgress = [this](TDownLoadURL& sender, std::uint32_t progress,
                                        std::uint32_t progress_max, std::uint32_t status_code,
                                        const std::string& status_text, bool& cancel) {
      DownloadProgress(sender, progress, progress_max, status_code, status_text, cancel);
    };
    action->OnRetry = [this](const FetchFailure& failure, int retry, int retries,
                             std::chrono::milliseconds wait) {
      const std::string text =
          "page " + std::to_string(page_) + ": " + RetryNoticeText(failure, retry, retries, wait);
      Synchronize([form = Form1, stop = stop_, text] {
        if (!stop.stop_requested()) form->ShowRetryWait(text);
      });
    };
    action->OnBeforeReplace = [&page_file_turn] { page_file_turn.lock(); };
    try {
      action->ExecuteTarget();
    } catch (...) {
      succeeded = false;  // the cause is not kept: the window only says "Download Error."
    }
  }
  Synchronize([form = Form1, chain = chain_, succeeded] { form->WorkerEnded(chain, succeeded); });
  return succeeded;
}

void TCorvelThread::DownloadProgress(TDownLoadURL&, std::uint32_t Progress,
                                     std::uint32_t ProgressMax, std::uint32_t, const std::string&,
                                     bool&) {
  // Stored unchanged: counts past 2 GiB read as negative, as in a 32-bit signed field.
  Fmax = static_cast<std::int32_t>(ProgressMax);
  Fsize = static_cast<std::int32_t>(Progress);
  Synchronize([this] {
    if (!stop_.stop_requested()) UpdateProgress();
  });
}

void TCorvelThread::UpdateProgress() {
  QProgressBar* bar = Form1->PB1;
  bar->setMaximum(Fmax);
  // A bar given a smaller maximum keeps its position inside the new range.
  bar->setValue(bar->maximum() > bar->minimum() ? std::min(Fsize, bar->maximum()) : 0);
}

}  // namespace picvault
