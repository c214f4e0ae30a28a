#include "worker/corvel_thread.h"

#include <QProgressBar>

#include <memory>
#include <mutex>

#include "app/form1.h"
#include "platform/download_url.h"

namespace picvault {

TCorvelThread::TCorvelThread(std::string url, std::string name) {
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
    action->OnDownloadProgress = [this](TDownLoadURL& sender, std::uint32_t progress,
                                        std::uint32_t progress_max, std::uint32_t status_code,
                                        const std::string& status_text, bool& cancel) {
      DownloadProgress(sender, progress, progress_max, status_code, status_text, cancel);
    };
    action->OnBeforeReplace = [&page_file_turn] { page_file_turn.lock(); };
    try {
      action->ExecuteTarget();
    } catch (...) {
      succeeded = false;  // the cause is not kept: the window only says "Download Error."
    }
  }
  if (succeeded) {
    Synchronize([form = Form1] { form->PageDownloaded(); });
  } else {
    Synchronize([form = Form1] { form->DownloadFailed(); });
  }
  return succeeded;
}

void TCorvelThread::DownloadProgress(TDownLoadURL&, std::uint32_t Progress,
                                     std::uint32_t ProgressMax, std::uint32_t, const std::string&,
                                     bool&) {
  // Stored unchanged: counts past 2 GiB read as negative, as in a 32-bit signed field.
  Fmax = static_cast<std::int32_t>(ProgressMax);
  Fsize = static_cast<std::int32_t>(Progress);
  Synchronize([this] { UpdateProgress(); });
}

void TCorvelThread::UpdateProgress() {
  QProgressBar* bar = Form1->PB1;
  bar->setMaximum(Fmax);
  // A bar given a smaller maximum keeps its position inside the new range.
  bar->setValue(bar->maximum() > bar->minimum() ? std::min(Fsize, bar->maximum()) : 0);
}

}  // namespace picvault
