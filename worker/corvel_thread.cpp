#include "worker/corvel_thread.h"

#include <QProgressBar>

#include <memory>
#include <mutex>
#include <optional>

#include "app/form1.h"
#include "harvest/harvest_chain.h"
#include "platform/download_url.h"
#include "platform/page_text.h"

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
  std::string page;
  PageOutcome outcome;
  outcome.url = Furl;
  {
    auto action = std::make_unique<TDownLoadURL>();
    action->Contents = &page;
    action->URL = Furl;
    action->Filename = Fname;
    action->Policy = chain_->settings.policy;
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
    // The chain's pace: a page is asked for no sooner than its wait after the previous one.
    chain_->pacer.AwaitTurn(stop_);
    try {
      action->ExecuteTarget();
      outcome.report = action->Report;
      // The page file turned into text here rather than on the user-interface thread: the
      // file holds these very bytes, and nobody replaces it before the window has read it.
      outcome.text = PageTextFromBytes(page);
    } catch (const EDownloadError& e) {
      succeeded = false;
      // The window only says "Download Error.", unless the user must mend the cause.
      if (NeedsTheUser(e.failure())) outcome.failure_for_user = e.what();
    } catch (...) {
      succeeded = false;
    }
    chain_->pacer.FetchEnded();
  }
  page = std::string();
  outcome.succeeded = succeeded;
  Synchronize([this, form = Form1, chain = chain_, &outcome] {
    if (progress_due_ && !stop_.stop_requested()) UpdateProgress();
    form->WorkerEnded(chain, std::move(outcome));
  });
  return succeeded;
}

void TCorvelThread::DownloadProgress(TDownLoadURL&, std::uint32_t Progress,
                                     std::uint32_t ProgressMax, std::uint32_t, const std::string&,
                                     bool&) {
  // Stored unchanged: counts past 2 GiB read as negative, as in a 32-bit signed field.
  Fmax = static_cast<std::int32_t>(ProgressMax);
  Fsize = static_cast<std::int32_t>(Progress);
  // The counts of a page that has arrived whole are shown by the final report, which follows
  // at once: one hand-over to the user-interface thread fewer per page.
  progress_due_ = ProgressMax > 0 && Progress == ProgressMax;
  if (progress_due_) return;
  Synchronize([this] {
    if (!stop_.stop_requested()) UpdateProgress();
  });
}

void TCorvelThread::UpdateProgress() {
  Form1->ShowProgress(Fmax, Fsize);
}

}  // namespace picvault
