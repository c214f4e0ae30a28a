#pragma once

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "grid/listed_photos.h"
#include "grid/photo_grid_window.h"
#include "library/library.h"
#include "library_window/library_model.h"
#include "settings/settings.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;

namespace picvault {

// The Library: a table of the followed accounts (account, photos, new since the user last
// looked, last checked, how it ended, next check, an update's progress). Update selected
// (Ctrl+U) and Update all (F5) check them in this process, several at once, each only for what
// is new (its first check: its whole gallery); Escape stops them. Enter or a double-click opens
// the photo grid of an account with its new photos first and marked, and marks them seen;
// Delete unfollows it after a question. A switch turns the hourly timer on and off.
class LibraryWindow : public QWidget {
 public:
  // `library_path`: the library's file; `given`: settings the checks take under each account's
  // own (none but in tests).
  explicit LibraryWindow(std::string library_path, SettingOptions given = {},
                         QWidget* parent = nullptr);
  ~LibraryWindow() override;  // an update running is stopped and waited for

  // Reads the library again into the table; says in the status line when it cannot be used.
  void Reload();
  void UpdateSelected();
  void UpdateAll();
  void StopUpdates();
  bool Updating() const { return updating_; }
  void OpenSelected();
  void UnfollowSelected();

  // Asks whether to unfollow `account`; the tests answer for the user.
  std::function<bool(const QString& account)> AskUnfollow;

  // For tests.
  QTableView* Table() const { return table_; }
  LibraryModel* Model() const { return model_; }
  QLabel* Status() const { return status_; }
  QCheckBox* TimerSwitch() const { return timer_; }
  PhotoGridWindow* Grid() const { return grid_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  void Update(std::vector<Followed> accounts);
  void Updated(int accounts, std::int64_t found, int attention, bool stopped);
  void ShowTimerState();
  void TurnTimer(bool on);
  std::vector<int> SelectedRows() const;
  void ShowCommands();

  Library OpenLibrary() const;  // with this machine's place in a shared one

  const std::string library_path_;
  const SettingOptions given_;
  LibraryModel* model_ = nullptr;
  QTableView* table_ = nullptr;
  QPushButton* update_selected_ = nullptr;
  QPushButton* update_all_ = nullptr;
  QPushButton* stop_button_ = nullptr;
  QPushButton* open_ = nullptr;
  QPushButton* unfollow_ = nullptr;
  QCheckBox* timer_ = nullptr;
  QLabel* status_ = nullptr;
  std::atomic<bool> updating_{false};
  std::stop_source stop_;
  std::jthread worker_;  // the update running, if any
  std::unique_ptr<ListedPhotos> grid_photos_;
  QPointer<PhotoGridWindow> grid_;
};

}  // namespace picvault
