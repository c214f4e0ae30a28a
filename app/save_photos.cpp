// File > Save photos and File > Save photos to...: the photos of the listed addresses, saved by
// the same saver the headless harvester uses, while the window shows how far it is.

#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <span>
#include <unordered_set>

#include "app/form1.h"
#include "store/system.h"
#include "grid/thumbnail_cache.h"
#include "harvest/harvest_state.h"
#include "photos/photo_hosts.h"
#include "settings/settings.h"
#include "store/result_file.h"
#include "toolkit/application.h"
#include "toolkit/controls.h"
#include "viewer/harvest_setup.h"
#include "viewer/page_rules.h"

namespace picvault {

namespace {

// The folder photos go into by default: the setting, else the user's pictures folder.
std::string PhotoBase(const Settings& settings) {
  if (!settings.photos.folder.empty()) return settings.photos.folder;
  QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (pictures.isEmpty()) pictures = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
  return JoinPath(QDir::toNativeSeparators(pictures).toStdString(), "Picvault");
}

QString PhotoCount(std::size_t n) {
  return QString::number(n) + (n == 1 ? " photo" : " photos");
}

}  // namespace

std::string TForm1::AccountPhotoFolder(const Settings& settings) {
  const std::string account = AccountName();
  try {
    const std::string name = ResultFileName(account);  // the folder is named as the result file is
    // Takes the last four characters off, as from "name.txt" to "name". This relies on
    // ResultFileName ending in an extension of that length; if the extension changes, the 4 must
    // change with it.
    return JoinPath(PhotoBase(settings), name.substr(0, name.size() - 4));
  } catch (const EFileError&) {
    StatusBar1->SetPanelText(0, QString::fromStdString("Cannot save photos into a folder named \"" +
                                                       account + "\": not a valid file name"));
    return {};
  }
}

ChosenPhotos TForm1::ListedPhotosToSave() const {
  ChosenPhotos photos;
  // Holds views into listed_photos_, not copies, so the list must not change while the loop runs.
  // Rows A, B, A give A and B, and A keeps the page of its first row.
  std::unordered_set<std::string_view> seen;
  for (std::size_t row = 0; row < listed_photos_.size(); ++row) {
    if (seen.insert(listed_photos_.Full(row)).second) {
      photos.emplace_back(std::string(listed_photos_.Full(row)), listed_photos_.Page(row));
    }
  }
  return photos;
}

void TForm1::SavePhotos1Click(QObject*) {
  if (photos_ || !chains_.empty()) return;
  const std::string folder = AccountPhotoFolder(LoadSettings());
  if (!folder.empty()) SavePhotosInto(folder, ListedPhotosToSave());
}

void TForm1::SavePhotosTo1Click(QObject*) {
  if (photos_ || !chains_.empty()) return;
  // With no function set, this counts as a cancel. The chosen folder is used as it is, without the
  // account's own folder that SavePhotos1Click adds.
  const QString folder = AskPhotoFolder ? AskPhotoFolder() : QString();
  if (folder.isEmpty()) return;
  SavePhotosInto(folder.toStdString(), ListedPhotosToSave());
}

void TForm1::SavePhotosOf(ChosenPhotos photos) {
  if (photos_) {
    StatusBar1->SetPanelText(0, "Photos are being saved: wait until they are");
    return;
  }
  const std::string folder = AccountPhotoFolder(LoadSettings());
  if (!folder.empty()) SavePhotosInto(folder, photos);
}

void TForm1::SavePhotosInto(const std::string& folder, const ChosenPhotos& photos) {
  // An empty save ends here, before PB1 could get the range 0 to 0, which Qt draws as an endless
  // busy bar.
  if (photos.empty()) {
    StatusBar1->SetPanelText(0, "No photo addresses to save");
    return;
  }
  const std::optional<HarvestStart> usable = UsableStart();
  if (!usable) return;
  const Settings& settings = usable->settings;
  const std::string viewer = ViewerBaseOf(settings, *usable->profile);
  // A stop source stays stopped once asked, so each save needs a new one, set before the saver
  // takes its token; otherwise a save after a stopped one would start out stopped.
  photo_stop_ = std::stop_source();
  photos_ = std::make_unique<PhotoSaver>(
      PhotoSaverOptions{settings.policy, settings.photos.jobs, settings.photos.max_bytes,
                        ViewerOnPrivateNetwork(viewer), usable->profile->photo_headers,
                        viewer + "/"},
      nullptr, nullptr, photo_stop_.get_token());
  photo_folder_ = folder;
  photo_total_ = photos.size();
  const std::string account = AccountName();
  for (const auto& [address, page] : photos) {
    photos_->Add(folder, account, std::span(&address, 1), page);
  }
  ShowBusyLook();
  PB1->setRange(0, static_cast<int>(photo_total_));
  PB1->setValue(0);
  UpdateCommands();
  // The saver's thread keeps its counts; the window looks at them once a frame.
  if (!photo_timer_) {
    // Made and connected once, then reused: connecting at each save would run ShowPhotoProgress
    // several times a tick. 50 ms is 20 looks a second.
    photo_timer_ = new QTimer(this);
    photo_timer_->setInterval(50);
    connect(photo_timer_, &QTimer::timeout, this, Guarded(this, [this] { ShowPhotoProgress(); }));
  }
  photo_timer_->start();
  ShowPhotoProgress();
}

void TForm1::ShowPhotos1Click(QObject*) {
  if (!photo_grid_) {
    const std::optional<HarvestStart> usable = UsableStart();
    if (!usable) return;
    const Settings& settings = usable->settings;
    const std::string viewer = ViewerBaseOf(settings, *usable->profile);
    PhotoGridConfig config{
        PhotoSaverOptions{settings.policy, settings.photos.jobs, settings.photos.max_bytes,
                          ViewerOnPrivateNetwork(viewer), usable->profile->photo_headers,
                          viewer + "/"},
        ThumbnailCache::DefaultFolder(), settings.photos.thumbnail_cache_bytes,
        AccountPhotoFolder(settings), QString::fromStdString(AccountName())};
    // The grid gets a pointer to the window's list, not a copy, so it must not outlive the list,
    // and code that empties the list must tell the grid, as ClearList does.
    photo_grid_ = new PhotoGridWindow(&listed_photos_, std::move(config), this);
    photo_grid_->OnSaveSelected = [this](ChosenPhotos photos) { SavePhotosOf(std::move(photos)); };
    UpdateCommands();  // tells the new grid whether a harvest runs
  }
  photo_grid_->show();
  photo_grid_->raise();
  photo_grid_->activateWindow();
}

void TForm1::ClearList() {
  ListBox1->Clear();
  // Emptied before the grid is told, because TellGridTheAccount resets the grid only when
  // listed_photos_ is empty.
  listed_photos_.Clear();
  TellGridTheAccount();
}

void TForm1::TellGridTheAccount() {
  if (!photo_grid_) return;
  if (listed_photos_.empty()) {
    photo_grid_->Reset(QString::fromStdString(AccountName()), AccountPhotoFolder(LoadSettings()));
  }
}

void TForm1::ShowPhotoProgress() {
  if (!photos_) return;
  // Asked before the counts are read. The other way round, the last photo could end in between,
  // and the last progress shown would be one short.
  const bool idle = photos_->Idle();
  const PhotoCounts counts = photos_->Counts();
  // QProgressBar ignores a value outside its range, so the count is capped at the total.
  PB1->setValue(static_cast<int>(std::min(counts.done(), photo_total_)));
  StatusBar1->SetPanelText(0, "Saving photos: " + QString::number(counts.done()) + " of " +
                                  QString::number(photo_total_));
  if (idle) PhotosEnded(false);
}

// Runs when the saver is idle or when the save is stopped. The order matters: Finish comes before
// the counts are read, so that they are final, and photos_ is reset before UpdateCommands, which
// takes a non-null photos_ for a running save.
void TForm1::PhotosEnded(bool stopped) {
  photo_timer_->stop();
  photos_->Finish();
  const PhotoCounts counts = photos_->Counts();
  photos_.reset();
  QString text;
  if (stopped) {
    text = "Stopped. Saved " + QString::number(counts.saved + counts.already_there) + " of " +
           PhotoCount(photo_total_);
  } else {
    // Photos that were there already count as saved: with 6 saved, 3 already there and 1 failed,
    // this reads "Saved 9 photos; 1 failed".
    text = "Saved " + PhotoCount(counts.saved + counts.already_there);
    if (counts.failed > 0) text += "; " + QString::number(counts.failed) + " failed";
  }
  StatusBar1->SetPanelText(0, text);
  StatusBar1->SetPanelHint(0, QString::fromStdString(photo_folder_));
  ShowIdleLook();
  UpdateCommands();
  // The grid shows the photos saved now from their files.
  if (photo_grid_) photo_grid_->ReadSavedPhotos();
}

void TForm1::UpdateCommands() {
  // Read from chains_ and photos_ at each call, so this must be called again after either changes,
  // or the menu items keep their old state.
  const bool harvesting = !chains_.empty();
  const bool saving = photos_ != nullptr;
  SavePhotos1->setEnabled(!harvesting && !saving);
  SavePhotosTo1->setEnabled(!harvesting && !saving);
  // These two stay on during a harvest; only a save turns them off.
  PHOTOOFTHEDAY1->setEnabled(!saving);
  POPULAR1->setEnabled(!saving);
  if (photo_grid_) photo_grid_->SetHarvesting(harvesting);
}

}  // namespace picvault
