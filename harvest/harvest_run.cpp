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
#include "settings/settings.h"
#include "store/file_io.h"
#include "store/file_lock.h"
#include "store/page_file.h"
#include "store/program_folder.h"
#include "store/result_file.h"
#include "text/page_text.h"
#include "toolkit/controls.h"
#include "viewer/harvest_setup.h"
#include "viewer/page_chain.h"
#include "viewer/page_rules.h"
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
  return page_file_.empty() ? DataFolder() + kPageFileName : page_file_;
}

void TForm1::TakePageFile() {
  if (page_file_lock_) return;
  // Windows started from one folder each fetch into a page file of their own: the first that
  // harvests takes InstaTemp.tmp, another InstaTemp-2.tmp, and so on.
  for (int n = 1; n <= 100; ++n) {
    const std::string path = DataFolder() + (n == 1 ? std::string(kPageFileName)
                                                    : "InstaTemp-" + std::to_string(n) + ".tmp");
    try {
      if (auto lock = FileLock::TryTake(path + ".lock", nullptr, path)) {
        page_file_lock_ = std::move(lock);
        page_file_ = path;
        return;
      }
    } catch (const EFileError&) {
      break;  // a folder that cannot hold a lock file cannot hold the page file either
    }
  }
  page_file_.clear();
}

void TForm1::EndChain(const std::shared_ptr<HarvestChain>& chain, std::string ending,
                      std::string message) {
  if (!chain || !chain->lock) return;
  // Let go of however the sync ends.
  const std::optional<FileLock> lock = std::exchange(chain->lock, std::nullopt);
  RecordRun(*chain, std::move(ending), std::move(message));
  // The result file is on the disk before the window says the harvest ended.
  SyncFile(chain->result_path);
}

void TForm1::ShowBusyLook() {
  Image2->hide();
  PB1->show();
}

void TForm1::ShowIdleLook() {
  if (progress_due_) {
    progress_timer_->stop();
    ShowDueProgress();
  }
  Image2->show();
  PB1->hide();
}

void TForm1::ShowDueProgress() {
  if (!progress_due_) return;
  const auto [maximum, position] = *std::exchange(progress_due_, std::nullopt);
  PB1->setMaximum(maximum);
  // A bar given a smaller maximum keeps its position inside the new range.
  PB1->setValue(PB1->maximum() > PB1->minimum() ? std::min(position, PB1->maximum()) : 0);
}

void TForm1::ShowProgress(int maximum, int position) {
  progress_due_ = {maximum, position};
  if (!progress_timer_) {
    progress_timer_ = new QTimer(this);
    progress_timer_->setSingleShot(true);
    connect(progress_timer_, &QTimer::timeout, this, [this] {
      if (!progress_due_) return;
      progress_shown_ms_ = QDateTime::currentMSecsSinceEpoch();
      ShowDueProgress();
    });
  }
  if (progress_timer_->isActive()) return;
  const std::int64_t since = QDateTime::currentMSecsSinceEpoch() - progress_shown_ms_;
  progress_timer_->start(static_cast<int>(std::clamp<std::int64_t>(16 - since, 0, 16)));
}

std::optional<Settings> TForm1::UsableSettings() {
  std::vector<SettingProblem> problems;
  Settings settings = LoadSettings(&problems);
  for (const auto& problem : problems) {
    if (!problem.blocking) continue;
    // Nothing goes out without the CA file or the proxy the user named.
    StatusBar1->SetPanelText(0, QString::fromStdString(problem.text));
    StatusBar1->SetPanelHint(0, QString::fromStdString(problem.text));
    return std::nullopt;
  }
  return settings;
}

std::optional<TForm1::HarvestStart> TForm1::UsableStart() {
  std::optional<Settings> settings = UsableSettings();
  if (!settings) return std::nullopt;
  try {
    auto profile = ProfileOf(*settings);
    return HarvestStart{std::move(*settings), std::move(profile)};
  } catch (const EProfileError& e) {
    // A profile that cannot be used reads no page.
    StatusBar1->SetPanelText(0, QString::fromStdString(e.what()));
    StatusBar1->SetPanelHint(0, QString::fromStdString(e.what()));
    return std::nullopt;
  }
}

bool TForm1::BeginChain(std::string_view account, HarvestStart start) {
  // One harvest per result file, in this window, another or a headless harvester.
  std::string result_path;
  std::optional<FileLock> lock;
  try {
    const std::string name = ResultFileName(account);
    result_path = DataFolder() + name;
    long holder = 0;
    lock = FileLock::TryTake(ResultLockPath(result_path), &holder, result_path);
    if (!lock) {
      const QString text = QString::fromStdString(BeingWrittenText(name, holder));
      StatusBar1->SetPanelText(0, text);
      StatusBar1->SetPanelHint(0, QString::fromStdString(result_path));
      return false;
    }
  } catch (const EFileError&) {
    // A name that is no file name, or a folder that cannot be written: the harvest says so
    // where it meets it, as it always has.
  }
  fetched_pages_.Restart();
  reporting_.reset();  // StartDownload begins a new chain: this one
  starting_ = std::make_shared<HarvestChain>(std::move(start.settings), std::move(start.profile));
  starting_->result_path = std::move(result_path);
  starting_->lock = std::move(lock);
  starting_->account = std::string(account);
  starting_->started = Now();
  return true;
}

std::string TForm1::ViewerBase() const {
  const HarvestChain* chain = reporting_ ? reporting_.get() : starting_.get();
  return chain ? chain->viewer_base : ViewerBaseOf(LoadSettings(), DefaultProfile());
}

const ViewerProfile& TForm1::Profile() const {
  const HarvestChain* chain = reporting_ ? reporting_.get() : starting_.get();
  return chain ? *chain->profile : DefaultProfile();
}

void TForm1::Image2Click(QObject*) {
  if (photos_) return;  // no harvest while photos are saved
  const std::string account = AccountName();
  if (account.empty()) return;
  std::optional<HarvestStart> start = UsableStart();
  if (!start || !BeginChain(account, std::move(*start))) return;
  ClearList();
  ResultCount = 0;
  ShowBusyLook();
  PageUrl = UserGalleryAddress(Profile(), ViewerBase(), account);
  StartDownload();
}

namespace {

QString NoGalleryText(const ViewerProfile& profile, const char* gallery) {
  return QString("This viewer has no %1 gallery (profile %2)")
      .arg(gallery, QString::fromStdString(profile.name));
}

}  // namespace

void TForm1::PHOTOOFTHEDAY1Click(QObject*) {
  if (photos_) return;
  std::optional<HarvestStart> start = UsableStart();
  if (!start) return;
  const std::string pod = start->profile->pod;
  if (pod.empty()) {
    StatusBar1->SetPanelText(0, NoGalleryText(*start->profile, "Pod"));
    return;
  }
  if (!BeginChain(Trim(pod), std::move(*start))) return;
  ResultCount = 0;
  ShowBusyLook();
  Edit1->setText(QString::fromStdString(pod));
  TellGridTheAccount();
  PageUrl = UserGalleryAddress(Profile(), ViewerBase(), AccountName());
  StartDownload();
}

void TForm1::POPULAR1Click(QObject*) {
  if (photos_) return;
  std::optional<HarvestStart> start = UsableStart();
  if (!start) return;
  if (start->profile->popular.empty()) {
    StatusBar1->SetPanelText(0, NoGalleryText(*start->profile, "Popular"));
    return;
  }
  if (!BeginChain("popular", std::move(*start))) return;
  ResultCount = 0;
  ShowBusyLook();
  Edit1->setText("popular");
  TellGridTheAccount();
  PageUrl = PopularGalleryAddress(Profile(), ViewerBase()).value_or(std::string());
  StartDownload();
}

void TForm1::StartDownload() {
  std::shared_ptr<HarvestChain> chain = reporting_ ? reporting_ : std::exchange(starting_, nullptr);
  if (!chain) {  // outside any command
    Settings settings = LoadSettings();
    std::shared_ptr<const ViewerProfile> profile;
    try {
      profile = ProfileOf(settings);
    } catch (const EProfileError&) {
      profile = DefaultProfilePtr();
    }
    chain = std::make_shared<HarvestChain>(std::move(settings), std::move(profile));
  }
  fetched_pages_.Visit(PageUrl);
  chain->read_ahead.NoteAsked(PageUrl);
  chain->next_account = AccountName();
  ++chain->pages_started;
  TakePageFile();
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
      if (chain->workers == 0 && std::erase(form->chains_, chain) > 0) {
        if (form->chains_.empty()) form->page_file_lock_.reset();
        form->UpdateCommands();
      }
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
    std::optional<std::string> unsynced;
    for (const auto& chain : chains_) {
      chain->stop.request_stop();
      try {
        EndChain(chain, "stopped", "stopped at page " + std::to_string(chain->pages_read + 1));
      } catch (const EFileError& e) {
        unsynced = e.what();
      }
    }
    chains_.clear();
    page_file_lock_.reset();
    text_before_retry_.reset();
    ShowIdleLook();
    StatusBar1->SetPanelText(0, unsynced ? QString::fromStdString(*unsynced)
                                         : "Stopped. Result : " + QString::number(ResultCount));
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
    const bool first_page = NoteViewerMove();
    // The next page is asked for before this page's photos are counted, listed and saved, so
    // that it travels meanwhile; its worker's reports queue up behind this handler.
    FindNextPage();
    if (!PageUrl.empty()) {
      StartDownload();
      next_started = true;
    }
    const int listed = ListBox1->Count();
    ExtractImages(Profile().photo);
    if (!next_started) {
      // A first page without photos or a next-page link: an empty gallery, or not understood.
      std::string ending = "complete", message;
      if (first_page && ListBox1->Count() == listed &&
          !(reported_ && reported_->found && reported_->found->next_marker)) {
        const bool empty = ReportBarePage();
        ending = empty ? "empty" : "not-understood";
        if (!empty) message = NotUnderstoodText(Profile(), AccountName());
      }
      EndChain(reporting_, std::move(ending), std::move(message));
      ShowIdleLook();
    }
  } catch (const std::exception& e) {
    // The chain ends here; what was listed and saved so far stays, and the next page's fetch
    // is called off.
    if (next_started && reporting_) reporting_->stop.request_stop();
    try {
      EndChain(reporting_, "failed", e.what());
    } catch (const std::exception&) {
      // The first error is the one said.
    }
    ShowIdleLook();
    ApplicationEvents1Exception(this, e);
  }
}

bool TForm1::NoteViewerMove() {
  // Only a chain's first page tells where its viewer is now.
  if (!reporting_ || !reported_ || reporting_->pages_read++ > 0) return false;
  const auto moved = MovedViewerBase(reporting_->viewer_base, reported_->url,
                                     reported_->report.final_url, reported_->report.first_status);
  if (!moved) return true;
  reporting_->viewer_base = *moved;
  reporting_->moved = true;
  StatusBar1->SetPanelText(0, QString::fromStdString(ViewerMovedText(*moved)));
  StatusBar1->SetPanelHint(0, QString::fromStdString(ViewerMovedText(*moved)));
  return true;
}

bool TForm1::ReportBarePage() {
  const ViewerProfile& profile = Profile();
  const std::string account = AccountName();
  if (ReadBarePage(profile, Memo2->Text(), /*first_page=*/true) == BarePage::kEmptyGallery) {
    StatusBar1->SetPanelText(0, "The gallery is empty");
    return true;
  }
  // Kept for a look; the result file stays as it was.
  std::string hint = NotUnderstoodText(profile, account);
  try {
    const std::string kept = KeptPagePath(DataFolder() + ResultFileName(account));
    ReplaceFileContent(kept, Memo2->Text().str());
    hint += "\nThe page is kept in " + kept;
  } catch (const EFileError& e) {
    hint.append("\n").append(e.what());
  }
  StatusBar1->SetPanelText(0, QString::fromStdString(NotUnderstoodShortText(profile)));
  StatusBar1->SetPanelHint(0, QString::fromStdString(hint));
  return false;
}

void TForm1::DownloadFailed() {
  std::optional<std::string> unsynced;
  try {
    const bool challenged = reported_ && reported_->challenged;
    std::string why =
        reported_ && !reported_->failure_for_user.empty()
            ? reported_->failure_for_user
            : "page " + std::to_string(reporting_ ? reporting_->pages_read + 1 : 1) + " failed";
    EndChain(reporting_, challenged ? "challenge" : "failed", std::move(why));
  } catch (const EFileError& e) {
    unsynced = e.what();
  }
  ShowIdleLook();
  ClearList();
  ListBox1->Add("Download Error.");
  // A certificate or a proxy the user must mend is said, as is a result file that could not
  // be written out; other causes stay unsaid.
  const std::string said =
      unsynced ? *unsynced : (reported_ ? reported_->failure_for_user : std::string());
  if (!said.empty()) {
    StatusBar1->SetPanelText(0, QString::fromStdString(said));
    StatusBar1->SetPanelHint(0, QString::fromStdString(said));
  }
}

}  // namespace picvault
