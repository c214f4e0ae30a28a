// The three start commands, the start of each page fetch, and the two handlers a page worker
// runs once its fetch has ended.

#include <QDateTime>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <utility>

#include "app/form1.h"
#include "harvest/harvest_chain.h"
#include "harvest/harvest_state.h"
#include "harvest/page_rules.h"
#include "platform/controls.h"
#include "platform/file_io.h"
#include "platform/page_text.h"
#include "platform/program_folder.h"
#include "platform/settings.h"
#include "worker/corvel_thread.h"

namespace picvault {

std::string PageUrl;
std::int32_t ResultCount = 0;

namespace {
constexpr char kPageFileName[] = "InstaTemp.tmp";
}

std::string TForm1::AccountName() const {
  return std::string(Trim(Edit1->text().toStdString()));
}

std::string TForm1::PageFilePath() const {
  return DataFolder() + kPageFileName;
}

void TForm1::ShowBusyLook() {
  Image2->hide();
  PB1->show();
}

void TForm1::ShowIdleLook() {
  if (progress_due_) {
    progress_timer_->stop();
    const auto [maximum, position] = *std::exchange(progress_due_, std::nullopt);
    PB1->setMaximum(maximum);
    PB1->setValue(PB1->maximum() > PB1->minimum() ? std::min(position, PB1->maximum()) : 0);
  }
  Image2->show();
  PB1->hide();
}

void TForm1::ShowProgress(int maximum, int position) {
  progress_due_ = {maximum, position};
  if (!progress_timer_) {
    progress_timer_ = new QTimer(this);
    progress_timer_->setSingleShot(true);
    connect(progress_timer_, &QTimer::timeout, this, [this] {
      if (!progress_due_) return;
      const auto [max, pos] = *std::exchange(progress_due_, std::nullopt);
      progress_shown_ms_ = QDateTime::currentMSecsSinceEpoch();
      PB1->setMaximum(max);
      // A bar given a smaller maximum keeps its position inside the new range.
      PB1->setValue(PB1->maximum() > PB1->minimum() ? std::min(pos, PB1->maximum()) : 0);
    });
  }
  if (progress_timer_->isActive()) return;
  const std::int64_t since = QDateTime::currentMSecsSinceEpoch() - progress_shown_ms_;
  progress_timer_->start(static_cast<int>(std::clamp<std::int64_t>(16 - since, 0, 16)));
}

bool TForm1::BeginChain() {
  std::vector<SettingProblem> problems;
  Settings settings = LoadSettings(&problems);
  for (const auto& problem : problems) {
    if (!problem.blocking) continue;
    // Nothing goes out without the CA file or the proxy the user named.
    StatusBar1->SetPanelText(0, QString::fromStdString(problem.text));
    StatusBar1->SetPanelHint(0, QString::fromStdString(problem.text));
    return false;
  }
  fetched_pages_.Restart();
  reporting_.reset();  // StartDownload begins a new chain: this one
  starting_ = std::make_shared<HarvestChain>(std::move(settings));
  return true;
}

std::string TForm1::ViewerBase() const {
  const HarvestChain* chain = reporting_ ? reporting_.get() : starting_.get();
  return chain ? chain->viewer_base : LoadSettings().viewer_base;
}

void TForm1::Image2Click(QObject*) {
  if (photos_) return;  // no harvest while photos are saved
  const std::string account = AccountName();
  if (account.empty()) return;
  if (!BeginChain()) return;
  ListBox1->Clear();
  ResultCount = 0;
  ShowBusyLook();
  PageUrl = UserGalleryAddress(ViewerBase(), account);
  StartDownload();
}

void TForm1::PHOTOOFTHEDAY1Click(QObject*) {
  if (photos_ || !BeginChain()) return;
  ResultCount = 0;
  ShowBusyLook();
  Edit1->setText("photooftheday");
  PageUrl = UserGalleryAddress(ViewerBase(), AccountName());
  StartDownload();
}

void TForm1::POPULAR1Click(QObject*) {
  if (photos_ || !BeginChain()) return;
  ResultCount = 0;
  ShowBusyLook();
  Edit1->setText("popular");
  PageUrl = PopularGalleryAddress(ViewerBase());
  StartDownload();
}

void TForm1::StartDownload() {
  std::shared_ptr<HarvestChain> chain = reporting_ ? reporting_ : std::exchange(starting_, nullptr);
  if (!chain) chain = std::make_shared<HarvestChain>(LoadSettings());  // outside any command
  fetched_pages_.Visit(PageUrl);
  ++chain->pages_started;
  // The worker frees itself when its thread ends.
  auto* worker = new TCorvelThread(PageUrl, PageFilePath(), chain);
  ++chain->workers;
  if (std::find(chains_.begin(), chains_.end(), chain) == chains_.end()) {
    chains_.push_back(chain);
    UpdateCommands();
  }
  worker->Resume();
}

void TForm1::WorkerEnded(const std::shared_ptr<HarvestChain>& chain, PageOutcome outcome) {
  --chain->workers;
  struct Done {
    TForm1* form;
    const std::shared_ptr<HarvestChain>& chain;
    ~Done() {
      form->reporting_.reset();
      form->reported_.reset();
      if (chain->workers == 0 && std::erase(form->chains_, chain) > 0) form->UpdateCommands();
    }
  } done{this, chain};
  if (chain->stop.stop_requested()) return;  // a stopped harvest's late report
  // The retry notice was for the wait, which is over: the panel says what it said before.
  if (text_before_retry_) StatusBar1->SetPanelText(0, *std::exchange(text_before_retry_, {}));
  reporting_ = chain;
  const bool succeeded = outcome.succeeded;
  reported_ = std::move(outcome);
  if (succeeded) {
    PageDownloaded();
  } else {
    DownloadFailed();
  }
}

void TForm1::StopHarvests() {
  // A chain that ended on a failed save still waits for its called-off fetch: not running.
  std::erase_if(chains_, [](const auto& chain) { return chain->stop.stop_requested(); });
  if (photos_) {
    photo_stop_.request_stop();
    PhotosEnded(/*stopped=*/true);
  }
  if (!chains_.empty()) {
    for (const auto& chain : chains_) chain->stop.request_stop();
    chains_.clear();
    text_before_retry_.reset();
    ShowIdleLook();
    StatusBar1->SetPanelText(0, "Stopped. Result : " + QString::number(ResultCount));
  }
  UpdateCommands();
}

void TForm1::ShowRetryWait(const std::string& text) {
  if (!text_before_retry_) text_before_retry_ = StatusBar1->PanelText(0);
  StatusBar1->SetPanelText(0, QString::fromStdString(text));
}

void TForm1::PageDownloaded() {
  bool next_started = false;
  try {
    const std::string page_file = PageFilePath();
    if (!FileExists(page_file)) {
      throw EFileError("Cannot open file \"" + page_file + "\". The page file is missing");
    }
    Memo2->SetText(reported_ && reported_->text ? std::move(*reported_->text)
                                                : ReadPageText(page_file));
    NoteViewerMove();
    // The next page is asked for before this page's photos are counted, listed and saved, so
    // that it travels meanwhile; its worker's reports queue up behind this handler.
    FindNextPage();
    if (!PageUrl.empty()) {
      StartDownload();
      next_started = true;
    }
    ExtractImages(kPhotoPattern);
    if (!next_started) ShowIdleLook();
  } catch (const std::exception& e) {
    // The chain ends here; what was listed and saved so far stays, and the next page's fetch
    // is called off.
    if (next_started && reporting_) reporting_->stop.request_stop();
    ShowIdleLook();
    ApplicationEvents1Exception(this, e);
  }
}

void TForm1::NoteViewerMove() {
  // Only a chain's first page tells where its viewer is now.
  if (!reporting_ || !reported_ || reporting_->pages_read++ > 0) return;
  const auto moved = MovedViewerBase(reporting_->viewer_base, reported_->url,
                                     reported_->report.final_url, reported_->report.first_status);
  if (!moved) return;
  reporting_->viewer_base = *moved;
  reporting_->moved = true;
  StatusBar1->SetPanelText(0, QString::fromStdString(ViewerMovedText(*moved)));
  StatusBar1->SetPanelHint(0, QString::fromStdString(ViewerMovedText(*moved)));
}

void TForm1::DownloadFailed() {
  ShowIdleLook();
  ListBox1->Clear();
  ListBox1->Add("Download Error.");
  // A certificate or a proxy the user must mend is said; other causes stay unsaid.
  if (reported_ && !reported_->failure_for_user.empty()) {
    const QString text = QString::fromStdString(reported_->failure_for_user);
    StatusBar1->SetPanelText(0, text);
    StatusBar1->SetPanelHint(0, text);
  }
}

}  // namespace picvault
