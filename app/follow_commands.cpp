// File > Follow and File > Library, and the window's harvests recorded in the library.

#include <QLineEdit>
#include <QThreadPool>

#include "app/form1.h"
#include "follow/checks.h"
#include "follow/run_recorder.h"
#include "harvest/harvest_state.h"
#include "library/library.h"
#include "settings/settings.h"
#include "store/program_folder.h"
#include "store/result_file.h"
#include "toolkit/controls.h"
#include "toolkit/handoff.h"

namespace picvault {

void TForm1::Follow1Click(QObject*) {
  const std::string account = AccountName();
  if (account.empty()) {
    StatusBar1->SetPanelText(0, "Type the name of the account to follow");
    return;
  }
  const std::optional<HarvestStart> start = UsableStart();
  if (!start) return;
  const Settings& settings = start->settings;
  FollowRequest request;
  request.name = account;
  try {
    request.result_path = DataFolder() + ResultFileName(account);
  } catch (const EFileError& e) {
    StatusBar1->SetPanelText(0, QString::fromStdString(e.what()));
    return;
  }
  // With the window's settings, so that a check made without the window (the hourly timer's)
  // reads the same viewer.
  if (settings.viewer_set) request.viewer = settings.viewer_base;
  request.profile = settings.profile;
  request.cookies = settings.cookies_file;
  try {
    Library library(LibraryPath(settings.library));
    library.Place({settings.machine, settings.archive});
    const bool again = library.FindFollowed(account).has_value();
    library.Follow(request, ResultFileLines(request.result_path));
    StatusBar1->SetPanelText(0, QString::fromStdString((again ? "Still following " : "Following ") +
                                                       account + ": checked every day"));
    StatusBar1->SetPanelHint(
        0, QString::fromStdString(request.result_path + "\nFile > Library (Ctrl+L) shows it"));
  } catch (const ELibraryError& e) {
    StatusBar1->SetPanelText(0, QString::fromStdString(e.what()));
    StatusBar1->SetPanelHint(0, QString::fromStdString(e.what()));
    return;
  }
  if (library_window_) library_window_->Reload();
}

void TForm1::Library1Click(QObject*) {
  if (!library_window_) {
    library_window_ = new LibraryWindow(LibraryPath(LoadSettings().library), {}, this);
  }
  library_window_->show();
  library_window_->raise();
  library_window_->activateWindow();
}

void TForm1::RecordRun(const HarvestChain& chain, std::string ending, std::string message) {
  const std::string path = LibraryPath(chain.settings.library);
  if (!recorder_ || recorder_->path() != path) {
    // Said once, in status panel 0: the harvest itself went on.
    recorder_ = std::make_shared<RunRecorder>(
        path,
        [this](const std::string& text) {
          QueueOn(this, [this, said = QString::fromStdString(text)] {
            StatusBar1->SetPanelText(0, said);
            StatusBar1->SetPanelHint(0, said);
          });
        },
        LibraryPlace{chain.settings.machine, chain.settings.archive});
  }
  if (!recording_) {
    recording_ = std::make_unique<QThreadPool>();
    // In the order the harvests ended. Handed to the recorder from a thread of this pool, not
    // at once: side by side, the run's library work beginning while the window still ended
    // the harvest made it 1-2 % slower (bench/ab_window.sh, 21 rounds).
    recording_->setMaxThreadCount(1);
  }
  RunEnd end;
  end.ended = Now();
  end.pages = chain.pages_read;
  end.addresses = static_cast<std::int64_t>(chain.addresses);
  end.ending = std::move(ending);
  if (end.ending != "complete" && end.ending != "empty") end.message = std::move(message);
  end.photos = static_cast<std::int64_t>(chain.addresses);
  StartInPool(*recording_, [recorder = recorder_, end = std::move(end), account = chain.account,
                            file = LibraryName(chain.result_path), started = chain.started] {
    recorder->With([&](Library& library) {
      library.EndRun(library.BeginRun(account, file, kWindowFace, started), end);
    });
  });
}

void TForm1::WaitForRecords(std::chrono::milliseconds limit) {
  if (recording_) WaitForPool(*recording_, static_cast<int>(limit.count()));
}

}  // namespace picvault
