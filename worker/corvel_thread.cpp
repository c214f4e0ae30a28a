#include "worker/corvel_thread.h"

#include <QProgressBar>

#include <memory>
#include <optional>
#include <semaphore>
#include <utility>

#include "app/form1.h"
#include "harvest/harvest_chain.h"
#include "net/download_url.h"
#include "text/page_text.h"
#include "viewer/page_chain.h"
#include "viewer/page_rules.h"
#include "viewer/viewer_profile.h"

namespace picvault {

TCorvelThread::TCorvelThread(std::string url, std::string name, std::shared_ptr<HarvestChain> chain)
    : chain_(std::move(chain)),
      stop_(chain_->stop.get_token()),
      page_(chain_->pages_started),
      base_(chain_->viewer_base),
      account_(chain_->next_account) {
  FreeOnTerminate = true;
  Furl = std::move(url);
  Fname = std::move(name);
}

void TCorvelThread::Execute() {
  DoDownload();
}

namespace {

// Held from the moment a worker replaces the page file until the window has read it, so that
// while two harvests run at once each page report reads the page its own worker fetched. The
// worker takes it; the window's thread gives it back once the report has run.
std::binary_semaphore& PageFileTurn() {
  static std::binary_semaphore turn(1);
  return turn;
}

}  // namespace

struct PageFileTurnHeld {
  PageFileTurnHeld() { PageFileTurn().acquire(); }
  ~PageFileTurnHeld() { PageFileTurn().release(); }
  PageFileTurnHeld(const PageFileTurnHeld&) = delete;
  PageFileTurnHeld& operator=(const PageFileTurnHeld&) = delete;
};

bool TCorvelThread::DoDownload() {
  std::shared_ptr<PageFileTurnHeld> page_file_turn;
  std::string page;
  PageOutcome outcome;
  outcome.url = Furl;
  {
    const std::unique_ptr<TDownLoadURL> action = CreateAction(page, outcome, page_file_turn);
    outcome.succeeded = RunAction(*action, page, outcome);
  }
  page = std::string();
  const bool succeeded = outcome.succeeded;
  HandOver(std::move(outcome), std::move(page_file_turn));
  return succeeded;
}

std::unique_ptr<TDownLoadURL> TCorvelThread::CreateAction(
    std::string& page, PageOutcome& outcome, std::shared_ptr<PageFileTurnHeld>& page_file_turn) {
  auto action = std::make_unique<TDownLoadURL>();
  action->Contents = &page;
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
    ShowRetry(stop_, page_, failure, retry, retries, wait);
  };
  action->OnBeforeReplace = [&page_file_turn] {
    page_file_turn = std::make_shared<PageFileTurnHeld>();
  };
  // Each try's page is turned into text and its next-page link found as it arrives, so that a
  // challenge page in its place is tried again.
  action->OnArrived = [this, &page, &outcome]() -> std::optional<FetchFailure> {
    const ViewerProfile& profile = *chain_->profile;
    outcome.text = PageTextFromBytes(page);
    marker_ = LastNextPageMarker(profile, *outcome.text);
    return ChallengeFailure(profile, *outcome.text,
                            marker_.has_value() || HoldsPhoto(profile, *outcome.text));
  };
  return action;
}

bool TCorvelThread::RunAction(TDownLoadURL& action, std::string& page, PageOutcome& outcome) {
  const ViewerProfile& profile = *chain_->profile;
  try {
    // The page was most likely read ahead while the pages before were handed over; if not, it
    // is fetched now, at the chain's pace, and the pages after it are read ahead from it.
    auto ahead = chain_->read_ahead.Take(
        Furl, [this, &action](std::uint64_t received, std::uint64_t expected) {
          bool cancel = false;
          DownloadProgress(action, static_cast<std::uint32_t>(received),
                           static_cast<std::uint32_t>(expected), 0, std::string(), cancel);
        });
    if (ahead) {
      if (ahead->error) std::rethrow_exception(ahead->error);
      page = std::move(ahead->bytes);
      action.Report = ahead->report;
      bool cancel = false;
      DownloadProgress(action, static_cast<std::uint32_t>(page.size()),
                       static_cast<std::uint32_t>(ahead->expected), 0, std::string(), cancel);
      outcome.text = PageTextFromBytes(page);
      marker_ = LastNextPageMarker(profile, *outcome.text);
    } else {
      chain_->pacer.AwaitTurn(stop_);
      struct Ended {
        PagePacer& pacer;
        ~Ended() { pacer.FetchEnded(); }
      } ended{chain_->pacer};
      action.Receive();
    }
    outcome.report = action.Report;
    // The page was turned into text here rather than on the user-interface thread, and its
    // photos and next-page link are found here; it goes to the page file, which nobody replaces
    // before the window has read it.
    if (!ahead) ReadNextAhead(marker_, outcome.report);
    action.Store();
    outcome.found = FindPhotos(profile, *outcome.text, std::move(marker_), PhotoForm::kLines);
    return true;
  } catch (const EDownloadError& e) {
    // The window only says "Download Error.", unless the user must mend the cause.
    if (NeedsTheUser(e.failure())) outcome.failure_for_user = e.what();
    // A page the viewer would not give is named, as a page not read is.
    if (e.kind() == FetchFailure::Kind::Challenge) {
      outcome.failure_for_user = "page " + std::to_string(page_) + ": " + e.what();
      outcome.challenged = true;
    }
  } catch (const EPageNotRead& e) {
    outcome.failure_for_user = "page " + std::to_string(page_) + ": " + e.what();
  } catch (...) {
  }
  return false;
}

void TCorvelThread::HandOver(PageOutcome outcome,
                             std::shared_ptr<PageFileTurnHeld> page_file_turn) {
  // The report is not waited for: this thread is free for the next page at once.
  auto report = std::make_shared<PageOutcome>(std::move(outcome));
  std::optional<std::pair<std::int32_t, std::int32_t>> counts;
  if (progress_due_) counts.emplace(Fmax, Fsize);
  Queue([form = Form1, chain = chain_, stop = stop_, report, counts,
         turn = std::move(page_file_turn)] {
    if (counts && !stop.stop_requested()) form->ShowProgress(counts->first, counts->second);
    form->WorkerEnded(chain, std::move(*report));
  });
}

void TCorvelThread::ReadNextAhead(const std::optional<std::string>& marker,
                                  const FetchReport& report) {
  // The address FindNextPage will form from this page, unless the user changes the name
  // meanwhile; on the chain's first page the viewer may have moved, as the window will note.
  std::string base = base_;
  if (page_ == 1) {
    if (auto moved = MovedViewerBase(base_, Furl, report.final_url, report.first_status)) {
      base = std::move(*moved);
    }
  }
  std::string next = NextPageAddress(*chain_->profile, marker, base, account_, PageChain());
  if (next.empty() || chain_->read_ahead.WasAsked(next)) return;
  chain_->read_ahead.Start(std::move(next), page_ + 1, std::move(base), account_,
                           [stop = stop_](int page, const FetchFailure& failure, int retry,
                                          int retries, std::chrono::milliseconds wait) {
                             ShowRetry(stop, page, failure, retry, retries, wait);
                           });
}

void TCorvelThread::ShowRetry(const std::stop_token& stop, int page, const FetchFailure& failure,
                              int retry, int retries, std::chrono::milliseconds wait) {
  const std::string text =
      "page " + std::to_string(page) + ": " + RetryNoticeText(failure, retry, retries, wait);
  Synchronize([form = Form1, stop, text] {
    if (!stop.stop_requested()) form->ShowRetryWait(text);
  });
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
