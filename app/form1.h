#pragma once

#include <QMainWindow>
#include <QPointer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "follow/run_recorder.h"
#include "grid/listed_photos.h"
#include "grid/photo_grid_window.h"
#include "harvest/harvest_chain.h"
#include "library_window/library_window.h"
#include "photos/photo_saver.h"
#include "store/result_file.h"
#include "text/page_text.h"
#include "viewer/page_chain.h"
#include "viewer/viewer_profile.h"

class QAction;
class QLineEdit;
class QMenu;
class QMenuBar;
class QProgressBar;
class QThreadPool;
class QTimer;

namespace picvault {

class TImage;
class TListBox;
class TMemo;
class TStatusBar;
class TApplicationEvents;

// The main window. Layout, menus and shell commands are in app/, the harvest in harvest/.
class TForm1 : public QMainWindow {
 public:
  TForm1();
  ~TForm1() override;  // photos still being saved are stopped, their .part files kept

  // Controls, in the order they are created.
  TImage* Image1;
  TImage* Image2;
  QProgressBar* PB1;
  TListBox* ListBox1;
  QLineEdit* Edit1;
  TMemo* Memo2;
  TStatusBar* StatusBar1;
  TApplicationEvents* ApplicationEvents1;

  // Menus.
  QMenuBar* MainMenu1;
  QMenu* File1;
  QAction* ShowPhotos1;
  QAction* SavePhotos1;
  QAction* SavePhotosTo1;
  QAction* Follow1;
  QAction* Library1;
  QAction* N2;
  QAction* Exit1;
  QMenu* ools1;
  QAction* PHOTOOFTHEDAY1;
  QAction* N1;
  QAction* POPULAR1;
  QMenu* Help1;
  QAction* MyBlog1;

  // Commands.
  void Image2Click(QObject* Sender);
  void PHOTOOFTHEDAY1Click(QObject* Sender);
  void POPULAR1Click(QObject* Sender);
  void Exit1Click(QObject* Sender);
  void ShowPhotos1Click(QObject* Sender);
  void SavePhotos1Click(QObject* Sender);
  void SavePhotosTo1Click(QObject* Sender);
  void MyBlog1Click(QObject* Sender);
  void Follow1Click(QObject* Sender);
  void Library1Click(QObject* Sender);
  void ApplicationEvents1Exception(QObject* Sender, const std::exception& E);

  // Run on the user-interface thread by a page worker once its fetch has ended.
  void PageDownloaded();
  void DownloadFailed();

  // The Escape key: stops every running harvest, keeping what was found, and the photos being
  // saved, keeping what has arrived.
  void StopHarvests();

  // Asks for the folder File > Save photos to... saves into; empty when the user cancels.
  std::function<QString()> AskPhotoFolder;

  // The photos of the listed addresses, for the photo grid; the grid, while it is open.
  const ListedPhotos& Photos() const { return listed_photos_; }
  PhotoGridWindow* PhotoGrid() const { return photo_grid_; }
  // Saves these photos into the account's photo folder, as File > Save photos does (the grid's
  // Save selected).
  void SavePhotosOf(ChosenPhotos photos);
  // The Library window, while it is open.
  LibraryWindow* LibraryView() const { return library_window_; }
  // Waits until the runs of the harvests that have ended are in the library (at most `limit`).
  void WaitForRecords(std::chrono::milliseconds limit);

  // Run by page workers on the user-interface thread: a try failed and is retried after a
  // wait; a worker's fetch has ended (reported to PageDownloaded or DownloadFailed unless its
  // chain was stopped meanwhile).
  void ShowRetryWait(const std::string& text);
  // Moves the progress bar: maximum, then position. The bar repaints at most once a screen
  // refresh; counts that come sooner wait for the next one, and the idle look shows the last.
  void ShowProgress(int maximum, int position);
  void WorkerEnded(const std::shared_ptr<HarvestChain>& chain, PageOutcome outcome);

 private:
  // The window is built in these steps.
  QWidget* CreateWindowArea();  // the window's own settings and its client area
  void CreateControls(QWidget* client);
  void CreatePictures(QWidget* client);    // Image1, Image2, PB1
  void CreateResultList(QWidget* client);  // ListBox1
  void CreateFields(QWidget* client);      // Edit1, Memo2, StatusBar1
  void CreateMenus();
  void ConnectCommands();
  void NameForScreenReaders();

  void StartDownload();
  void ExtractImages(std::string_view pattern);
  void FindNextPage();
  // The rest of a chain goes where its first page moved to; true when the page reported is its
  // chain's first.
  bool NoteViewerMove();

  void ShowBusyLook();
  void ShowIdleLook();
  void ShowDueProgress();  // the progress bar's counts not yet shown, if any
  // Save photos: starts saving `photos` into `folder`; shows their progress; ends.
  void SavePhotosInto(const std::string& folder, const ChosenPhotos& photos);
  // The listed photos, each once, with their pages.
  ChosenPhotos ListedPhotosToSave() const;
  // The account's photo folder (PICVAULT_PHOTO_FOLDER/ACCOUNT); empty, with the reason in status
  // panel 0, when the account's name can be no folder's.
  std::string AccountPhotoFolder(const Settings& settings);
  // The list is emptied: the photos the grid shows go with it.
  void ClearList();
  // A harvest begins for the account in the user name field: the grid names it.
  void TellGridTheAccount();
  void ShowPhotoProgress();
  void PhotosEnded(bool stopped);
  // The items that start a harvest or a save are on only when neither runs.
  void UpdateCommands();
  // The settings as they read now; nothing (with the reason in status panel 0) when a setting
  // keeps anything from going out.
  std::optional<Settings> UsableSettings();
  // The settings and the viewer profile a start command harvests with; nothing (with the reason
  // in status panel 0) when either keeps any harvest from starting.
  struct HarvestStart {
    Settings settings;
    std::shared_ptr<const ViewerProfile> profile;
  };
  std::optional<HarvestStart> UsableStart();
  // What every start command resets; false (with the reason in status panel 0) when another
  // harvest writes the result file of `account`.
  bool BeginChain(std::string_view account, HarvestStart start);
  // A chain's first page held neither a photo nor a next-page link: says what it was; true for
  // an empty gallery.
  bool ReportBarePage();
  // A harvest ends: its result file is written out to the disk and its lock let go, and its run
  // goes into the library with how it ended ("complete", "failed", ... as the CLI says it).
  void EndChain(const std::shared_ptr<HarvestChain>& chain, std::string ending,
                std::string message = {});
  // A harvest's run into the library, off the user-interface thread, in the order they end.
  void RecordRun(const HarvestChain& chain, std::string ending, std::string message);
  // This window's page file, taken while it harvests.
  void TakePageFile();
  std::string AccountName() const;  // the user name field, trimmed, as UTF-8
  std::string PageFilePath() const;
  std::string ViewerBase() const;        // the viewer base of the harvest at hand
  const ViewerProfile& Profile() const;  // the viewer profile of the harvest at hand

  ResultFileWriter result_file_;
  ListedPhotos listed_photos_;
  QPointer<PhotoGridWindow> photo_grid_;
  PageChain fetched_pages_;  // since the last start command
  // Harvests with a worker still to report; the one whose worker reports right now, which the
  // next page's fetch continues (none while a start command runs: it begins a new one).
  std::vector<std::shared_ptr<HarvestChain>> chains_;
  std::shared_ptr<HarvestChain> reporting_;
  std::shared_ptr<HarvestChain> starting_;    // made by a start command for its first fetch
  std::optional<QString> text_before_retry_;  // status panel 0 while a retry notice covers it
  std::optional<PageOutcome> reported_;       // of the page being reported
  // Photos being saved, and where.
  std::unique_ptr<PhotoSaver> photos_;
  std::stop_source photo_stop_;
  std::string photo_folder_;
  std::size_t photo_total_ = 0;
  QTimer* photo_timer_ = nullptr;
  // The progress bar's counts not yet shown, and when it last repainted.
  std::optional<std::pair<int, int>> progress_due_;
  QTimer* progress_timer_ = nullptr;
  std::string page_file_;
  std::optional<FileLock> page_file_lock_;
  std::int64_t progress_shown_ms_ = -1000;
  // The runs of ended harvests go into the library on a thread of their own, one at a time.
  std::unique_ptr<QThreadPool> recording_;
  std::shared_ptr<RunRecorder> recorder_;  // of the library the settings named last
  QPointer<LibraryWindow> library_window_;
};

// The one main window.
extern TForm1* Form1;

}  // namespace picvault
