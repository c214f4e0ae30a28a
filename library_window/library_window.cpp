/*
 * Shows the followed accounts in a table and checks them for new photos on a worker thread.
 * Widgets, model and updating_ belong to the window's thread; the worker takes copies of the
 * accounts and hands progress, messages and its final counts back through QueueOn, the last of
 * them to Updated. One update runs at a time, and stop_ asks it to end early. The window's own
 * actions open the library anew, and Reload then brings the table in line with it. Closing and
 * destruction both wait for the worker, which uses the window's members.
 */
#include "library_window/library_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "engine/harvest_engine.h"
#include "follow/checks.h"
#include "follow/run_recorder.h"
#include "grid/thumbnail_cache.h"
#include "library_window/update_timer.h"
#include "photos/photo_hosts.h"
#include "store/file_io.h"
#include "text/line_block.h"
#include "toolkit/handoff.h"

namespace picvault {

namespace {

// An update's progress, row by row, handed to the window as it comes.
class RowProgress : public Sink {
 public:
  explicit RowProgress(LibraryModel* model) : model_(model) {}
  // The rows show how many addresses came, not which, so there is nothing to do here.
  void Addresses(const Job&, std::span<const std::string>, std::span<const int>) override {}
  void Began(const Job& job) override { Show(job.account, "checking"); }
  // Page 3 with 120 addresses reads "page 3 · 120 addresses"; the unnamed count before it is not
  // shown.
  void PageDone(const Job& job, int page, std::size_t, std::size_t addresses) override {
    Show(job.account, QString("page %1 \u00b7 %2 addresses").arg(page).arg(addresses));
  }
  void Show(const std::string& account, QString text) {
    // Takes the model's pointer and copies of the texts, not `this`: the RowProgress lives on the
    // worker's stack and may be gone when the queued call runs.
    QueueOn(model_, [model = model_, account, text = std::move(text)] {
      model->SetProgress(account, text);
    });
  }

 private:
  LibraryModel* model_;
};

// How a check ended, for its row's progress.
QString Reported(const CheckReport& report) {
  switch (report.result) {
    case CheckReport::Result::kChecked:
      // Tested before EndedAsAsked, so that a check the user stopped is not put down as failed.
      if (report.outcome.ending == Ending::Stopped) return "stopped";
      if (!EndedAsAsked(report.outcome)) return "failed";
      return report.found == 1 ? QString("1 new") : QString("%1 new").arg(report.found);
    case CheckReport::Result::kLocked:
      return "skipped: another harvest holds its file";
    case CheckReport::Result::kNotDue:
      return "not followed";
    case CheckReport::Result::kCannotCheck:
      return "cannot be checked";
  }
  return {};
}

// The lines of a result file, as it holds them.
std::vector<std::string> ResultLines(const std::string& path) {
  // Gives copies without line ends and skips empty lines: "a\r\n\r\nb" gives "a" and "b". A file
  // that cannot be read gives no lines, so OpenSelected can still show the unseen photos the
  // library lists.
  std::vector<std::string> lines;
  std::string text;
  try {
    text = ReadWholeFile(path);
  } catch (const EFileError&) {
    return lines;
  }
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) lines.emplace_back(line);
    // The last line may lack its newline; it has been taken by now, and there is nothing after it
    // to step over.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

LibraryWindow::LibraryWindow(std::string library_path, SettingOptions given, QWidget* parent)
    : QWidget(parent, Qt::Window),
      library_path_(std::move(library_path)),
      given_(std::move(given)) {
  // Closing deletes the window, so it has to be made with `new`.
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("Library");
  setWindowTitle("Library");
  setAccessibleName("Library");
  setAccessibleDescription("The followed accounts");
  resize(860, 480);
  AskUnfollow = [this](const QString& account) {
    return QMessageBox::question(this, "Unfollow",
                                 QString("Follow %1 no more? Its result file and its history "
                                         "stay.")
                                     .arg(account)) == QMessageBox::Yes;
  };
  // Comes before the two calls below, which write to the table, the status line and the timer box
  // made here.
  CreateControls();
  Reload();
  ShowTimerState();
}

LibraryWindow::~LibraryWindow() {
  // The worker listens to a token of stop_, not to the jthread's own, so the jthread's destructor
  // alone would join without having told the checks to stop.
  stop_.request_stop();
  if (worker_.joinable()) worker_.join();
  delete grid_;  // before the photos it shows
}

void LibraryWindow::CreateControls() {
  auto* layout = new QVBoxLayout(this);
  auto* commands = new QHBoxLayout();
  const auto button = [&](const char* text, const char* name, const QString& help) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    // The '&' marks the access key and is not part of the name read out: "U&nfollow" becomes
    // "Unfollow".
    b->setAccessibleName(QString(text).remove('&'));
    b->setToolTip(help);
    commands->addWidget(b);
    return b;
  };
  update_selected_ = button("&Update selected", "UpdateSelected",
                            "Check the selected accounts for new photos (Ctrl+U)");
  update_all_ = button("Update &all", "UpdateAll", "Check every followed account (F5)");
  stop_button_ = button("&Stop", "StopUpdates", "Stop the checks (Escape)");
  open_ = button("&Open", "OpenPhotos", "Show the account's photos, its new ones first (Enter)");
  unfollow_ = button("U&nfollow", "Unfollow", "Follow the account no more (Delete)");
  commands->addStretch(1);
  timer_ = new QCheckBox("Check every &hour", this);
  timer_->setObjectName("HourlyTimer");
  timer_->setAccessibleName("Check the followed accounts every hour");
  commands->addWidget(timer_);
  layout->addLayout(commands);

  model_ = new LibraryModel(this);
  table_ = new QTableView(this);
  table_->setObjectName("FollowedAccounts");
  table_->setAccessibleName("Followed accounts");
  table_->setModel(model_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setColumnWidth(LibraryModel::kAccount, 160);
  table_->setColumnWidth(LibraryModel::kEnded, 180);
  // Tab moves on to the next control instead of from cell to cell, so the keyboard can leave the
  // table.
  table_->setTabKeyNavigation(false);
  layout->addWidget(table_, 1);
  status_ = new QLabel(this);
  status_->setObjectName("LibraryStatus");
  status_->setAccessibleName("Library status");
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(status_);

  connect(update_selected_, &QPushButton::clicked, this, [this] { UpdateSelected(); });
  connect(update_all_, &QPushButton::clicked, this, [this] { UpdateAll(); });
  connect(stop_button_, &QPushButton::clicked, this, [this] { StopUpdates(); });
  connect(open_, &QPushButton::clicked, this, [this] { OpenSelected(); });
  connect(unfollow_, &QPushButton::clicked, this, [this] { UnfollowSelected(); });
  // `clicked` comes from the user alone; a setChecked in ShowTimerState or TurnTimer does not send
  // it, so showing the state cannot turn the timer on or off.
  connect(timer_, &QCheckBox::clicked, this, [this](bool on) { TurnTimer(on); });
  // Enter, or a double-click: the account's photos.
  connect(table_, &QTableView::activated, this, [this] { OpenSelected(); });
  const auto shortcut = [this](QKeySequence keys, auto run, Qt::ShortcutContext context,
                               QWidget* on) {
    auto* s = new QShortcut(keys, on);
    s->setContext(context);
    connect(s, &QShortcut::activated, this, run);
  };
  shortcut(
      QKeySequence(Qt::CTRL | Qt::Key_U), [this] { UpdateSelected(); }, Qt::WindowShortcut, this);
  shortcut(
      QKeySequence(Qt::Key_F5), [this] { UpdateAll(); }, Qt::WindowShortcut, this);
  shortcut(
      QKeySequence(Qt::Key_Escape), [this] { StopUpdates(); }, Qt::WindowShortcut, this);
  // Delete counts only while the table itself has the focus; the shortcuts above work anywhere in
  // the window.
  shortcut(
      QKeySequence(QKeySequence::Delete), [this] { UnfollowSelected(); }, Qt::WidgetShortcut,
      table_);
  // The selection model is made by setModel, so this has to come after it.
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { ShowCommands(); });
  setTabOrder(table_, update_selected_);
  table_->setFocus();
  ShowCommands();
}

// Run after a change of selection, rows or updating_. Photos can be opened during an update, but
// accounts cannot be unfollowed then.
void LibraryWindow::ShowCommands() {
  const bool rows = !SelectedRows().empty();
  update_selected_->setEnabled(!updating_ && rows);
  update_all_->setEnabled(!updating_ && model_->rowCount() > 0);
  stop_button_->setEnabled(updating_);
  open_->setEnabled(rows);
  unfollow_->setEnabled(!updating_ && rows);
}

// Reads the settings again at each call, so a changed machine or archive counts from the next
// action on. An ELibraryError passes to the callers, which show it in the status line.
Library LibraryWindow::OpenLibrary() const {
  Library library(library_path_);
  const Settings settings = LoadSettings(nullptr, given_);
  library.Place({settings.machine, settings.archive});
  return library;
}

void LibraryWindow::Reload() {
  // The row at hand stays the row at hand.
  const QModelIndex current = table_->currentIndex();
  // Remembered by name, since the account may stand in another row after the reload.
  const std::string at = current.isValid() ? model_->At(current.row()).name : std::string();
  try {
    Library library = OpenLibrary();
    model_->SetAccounts(library.Following(), Now());
    // During an update the status line belongs to its messages, so a reload then leaves it alone.
    if (!updating_) {
      status_->setText(model_->rowCount() == 0
                           ? QString("No account is followed: type one in the main window and "
                                     "choose File > Follow (Ctrl+D)")
                           : QString("%1 followed")
                                 .arg(model_->rowCount() == 1
                                          ? QString("1 account")
                                          : QString("%1 accounts").arg(model_->rowCount())));
    }
  } catch (const ELibraryError& e) {
    // Old rows are not left standing beside the error; emptying the table clears the progress
    // texts with them.
    model_->SetAccounts({}, Now());
    status_->setText(QString::fromStdString(e.what()));
  }
  if (const int row = model_->RowOf(at); row >= 0) {
    table_->setCurrentIndex(model_->index(row, LibraryModel::kAccount));
  } else if (model_->rowCount() > 0 && !current.isValid()) {
    // `current` still tells whether there was a current row before the reset. The first row is
    // taken only if there was none; when the account at hand has gone, no other is put in its
    // place.
    table_->setCurrentIndex(model_->index(0, LibraryModel::kAccount));
  }
  // A model reset clears the selection without sending selectionChanged, so the buttons are set
  // here.
  ShowCommands();
}

// With nothing selected, the current row stands in. Sorted, since the selection may come in
// another order: row 5 chosen and then row 2 gives 2, 5, and OpenSelected, which takes the first,
// opens row 2.
std::vector<int> LibraryWindow::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
    rows.push_back(index.row());
  }
  if (rows.empty() && table_->currentIndex().isValid())
    rows.push_back(table_->currentIndex().row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

void LibraryWindow::UpdateSelected() {
  std::vector<Followed> accounts;
  for (const int row : SelectedRows()) accounts.push_back(model_->At(row));
  Update(std::move(accounts));
}

void LibraryWindow::UpdateAll() {
  std::vector<Followed> accounts;
  for (int row = 0; row < model_->rowCount(); ++row) accounts.push_back(model_->At(row));
  Update(std::move(accounts));
}

void LibraryWindow::Update(std::vector<Followed> accounts) {
  // The shortcuts come here even while the buttons are disabled, so a second update is turned away
  // here.
  if (updating_ || accounts.empty()) return;
  if (worker_.joinable()) worker_.join();  // the last one has ended
  updating_ = true;
  // A source once asked to stop stays so; without a new one, the update after a stopped one would
  // end at once.
  stop_ = std::stop_source();
  for (const Followed& account : accounts) model_->SetProgress(account.name, "waiting");
  status_->setText(QString("Checking %1 for new photos\u2026")
                       .arg(accounts.size() == 1 ? QString("1 account")
                                                 : QString("%1 accounts").arg(accounts.size())));
  ShowCommands();
  worker_ = std::jthread([this, accounts = std::move(accounts), stop = stop_.get_token()] {
    RowProgress progress(model_);
    const Settings settings = LoadSettings(nullptr, given_);
    RunRecorder recorder(
        library_path_,
        [this](const std::string& text) {
          QueueOn(status_,
                  [label = status_, said = QString::fromStdString(text)] { label->setText(said); });
        },
        LibraryPlace{settings.machine, settings.archive});
    CheckRun run;
    run.given = given_;
    run.holder = ClaimHolder(settings.machine);
    run.lease = settings.lease_seconds;
    run.only_due = false;  // asked for now
    run.face = kWindowFace;
    run.stop = stop;
    std::unique_ptr<PhotoSaver> photos;
    try {
      photos = SaverForChecks(accounts, given_, nullptr, nullptr, stop);
    } catch (const std::exception&) {
      // New photos are not saved this time; the checks go on.
    }
    // A borrowed pointer, null when no saver could be made; `photos` stays alive until the checks
    // are over.
    run.photos = photos.get();
    std::mutex counting;
    std::int64_t found = 0;
    int checked = 0, attention = 0;
    run.on_report = [&](const CheckReport& report) {
      {
        // Guards the sums should reports come from several threads at once. It is let go before
        // the row is shown, which needs none of them.
        std::lock_guard lock(counting);
        ++checked;
        found += report.found;
        attention += report.NeedsAttention() ? 1 : 0;
      }
      progress.Show(report.account, Reported(report));
    };
    CheckFollowed(accounts, recorder, run, progress);
    // Comes after the checks, which are what give the saver its photos, and before the counts are
    // handed back, so the window calls the update done only after this.
    if (photos) photos->Finish();
    const bool stopped = stop.stop_requested();
    // The counts go by value, as this thread's stack may be gone by the time Updated runs.
    QueueOn(this, [this, checked, found, attention, stopped] {
      Updated(checked, found, attention, stopped);
    });
  });
}

void LibraryWindow::Updated(int accounts, std::int64_t found, int attention, bool stopped) {
  // Handing over this call was the worker's last step, so the wait is short.
  if (worker_.joinable()) worker_.join();
  // Cleared before Reload, which sets the buttons by it and writes its own status text; the
  // summary is therefore set after Reload, or it would be lost.
  updating_ = false;
  Reload();
  QString text = stopped ? QString("Stopped after %1 checked").arg(accounts)
                         : QString("Checked %1")
                               .arg(accounts == 1 ? QString("1 account")
                                                  : QString("%1 accounts").arg(accounts));
  // Three accounts, one photo found and two in need of attention read "Checked 3 accounts: 1 new
  // photo; 2 need attention".
  text += found == 1 ? QString(": 1 new photo") : QString(": %1 new photos").arg(found);
  if (attention > 0) {
    text += attention == 1 ? QString("; 1 needs attention")
                           : QString("; %1 need attention").arg(attention);
  }
  status_->setText(text);
  ShowCommands();
}

// Only asks. updating_ stays true until Updated has run, so no new update can start while the old
// one winds down.
void LibraryWindow::StopUpdates() {
  if (!updating_) return;
  stop_.request_stop();
  status_->setText("Stopping\u2026");
}

void LibraryWindow::OpenSelected() {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) return;
  // A copy, because At() gives a reference into the model's rows, which the next SetAccounts
  // replaces.
  const Followed account = model_->At(rows.front());
  std::vector<std::string> unseen;
  try {
    Library library = OpenLibrary();
    // Read before MarkSeen, after which the library would no longer count them as unseen.
    unseen = library.UnseenAddresses(account.name);
    library.MarkSeen(account.name);
  } catch (const ELibraryError& e) {
    status_->setText(QString::fromStdString(e.what()));
    return;
  }
  const AccountSetup setup = SetUpAccount(account, given_);
  if (!setup.error.empty()) {
    status_->setText(QString::fromStdString(setup.error));
    return;
  }
  // Its new photos first, in the order they were found, then the rest of its list.
  LineBlock lines;
  // Keeps the photos already put in front from coming again: with c and d unseen and a, b, c, d in
  // the file, the list is c, d, a, b, and `marked` is 2.
  std::unordered_set<std::string> first(unseen.begin(), unseen.end());
  for (const auto& address : unseen) lines.Append(address);
  int marked = static_cast<int>(unseen.size());
  for (const auto& address : ResultLines(account.result_path)) {
    if (!first.contains(address)) lines.Append(address);
  }
  delete grid_;  // the photos it shows go next
  // The old photos are freed by this assignment, so the grid that points to them has to be gone
  // first.
  grid_photos_ = std::make_unique<ListedPhotos>();
  // Thumbnails are made from the pages a harvest reads; from a result file, the photos
  // themselves are shown.
  grid_photos_->AddPage(setup.base + "/", std::move(lines), {});
  const Settings& settings = setup.settings;
  PhotoGridConfig config{
      PhotoSaverOptions{settings.policy, settings.photos.jobs, settings.photos.max_bytes,
                        ViewerOnPrivateNetwork(setup.base), setup.profile->photo_headers,
                        setup.base + "/"},
      ThumbnailCache::DefaultFolder(), settings.photos.thumbnail_cache_bytes, account.photo_folder,
      QString::fromStdString(account.name)};
  // Gets a bare pointer to the photos; grid_photos_ keeps them until another account is opened or
  // the window goes.
  grid_ = new PhotoGridWindow(grid_photos_.get(), std::move(config), this);
  grid_->MarkNew(marked);
  grid_->show();
  grid_->raise();
  grid_->activateWindow();
  // Brings in what MarkSeen changed, so the account's count of new photos is no longer the old
  // one.
  Reload();
}

void LibraryWindow::UnfollowSelected() {
  // The Delete key gets here during an update too, when the button is disabled.
  if (updating_) return;
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) return;
  std::vector<std::string> names;
  // Names rather than rows are kept across the question, as a row number holds only until the
  // table is next loaded.
  for (const int row : rows) names.push_back(model_->At(row).name);
  const QString shown = names.size() == 1 ? QString::fromStdString(names.front())
                                          : QString("%1 accounts").arg(names.size());
  // With no AskUnfollow set the answer counts as no, and nothing is unfollowed.
  if (!AskUnfollow || !AskUnfollow(shown)) return;
  try {
    Library library = OpenLibrary();
    for (const auto& name : names) library.Unfollow(name);
  } catch (const ELibraryError& e) {
    status_->setText(QString::fromStdString(e.what()));
    return;
  }
  Reload();
  // Set after Reload, which puts the number of followed accounts in the status line.
  status_->setText(QString("No longer following %1; its history stays").arg(shown));
}

void LibraryWindow::ShowTimerState() {
  QString why;
  // No value means the state could not be told: the box is left unticked and the tooltip gives the
  // reason in place of the usual help.
  const std::optional<bool> on = UpdateTimer::IsOn(&why);
  timer_->setChecked(on.value_or(false));
  timer_->setToolTip(on ? QString("Checks the due accounts every hour, also while this window "
                                  "is closed (%1)")
                              .arg(UpdateTimer::Name())
                        : why);
}

void LibraryWindow::TurnTimer(bool on) {
  if (const auto why = UpdateTimer::Turn(on)) {
    // The click has already changed the box, so after a failure it is put back to what it was.
    timer_->setChecked(!on);
    status_->setText(*why);
    return;
  }
  status_->setText(
      on ? QString("The followed accounts are checked every hour (%1)").arg(UpdateTimer::Name())
         : QString("The hourly checks are off"));
  // Asks for the state again, so the box and its tooltip follow what UpdateTimer now reports and
  // not just the click.
  ShowTimerState();
}

// Waits on the window's own thread, so closing takes as long as the running check needs to notice
// the stop. With no update running there is nothing to wait for.
void LibraryWindow::closeEvent(QCloseEvent* event) {
  stop_.request_stop();
  if (worker_.joinable()) worker_.join();
  event->accept();
}

}  // namespace picvault
