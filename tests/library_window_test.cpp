// The Library window: its rows, the checks it runs against a viewer whose galleries grew, the
// marks of what is new, the grid it opens, its keys and names, the timer's switch; and the main
// window's File > Follow and its own harvests in the library.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include <cstdlib>
#include <string>

#include "follow/checks.h"
#include "library/library.h"
#include "library_window/library_window.h"
#include "library_window/update_timer.h"
#include "tests/postgres_cluster.h"
#include "tests/qt_wait.h"
#include "tests/test_support.h"
#include "tests/window_fixture.h"
#include "toolkit/controls.h"

namespace picvault {
namespace {

using namespace std::chrono_literals;
using testing::GrowingViewer;
using testing::kCacheHome;
using testing::ReadFile;
using testing::SetEnv;
using testing::TempFolder;
using testing::UnsetEnv;

class LibraryWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEnv(kCacheHome, cache_.path().string());
    Library library(path_);
    for (const char* name : {"bob", "carol"}) {
      FollowRequest request;
      request.name = name;
      request.result_path = folder_.slash() + name + ".txt";
      request.viewer = viewer_.host();
      library.Follow(request, 0);
    }
  }
  void TearDown() override {
    delete window_;
    UnsetEnv(kCacheHome);
  }
  LibraryWindow* Open() {
    window_ = new LibraryWindow(path_, {{"PICVAULT_RETRIES", "0"}});
    window_->AskUnfollow = [](const QString&) { return true; };
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_));
    return window_;
  }
  QString Cell(int row, int column) const {
    return window_->Model()->index(row, column).data().toString();
  }
  bool Bold(int row, int column) const {
    return window_->Model()->index(row, column).data(Qt::FontRole).value<QFont>().bold();
  }
  bool Checked() {
    return WaitUntil([this] { return !window_->Updating(); }, 30000);
  }

  GrowingViewer viewer_{2, 5};
  TempFolder folder_, cache_;
  std::string path_ = folder_.slash() + "library.sqlite";
  LibraryWindow* window_ = nullptr;
};

// The same on a PostgreSQL library (a database of the tests' own cluster).
class LibraryWindowStoreTest : public LibraryWindowTest,
                               public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      if (const auto why = testing::NoPostgres()) GTEST_SKIP() << *why;
      path_ = testing::NewPostgresDatabase();
    }
    LibraryWindowTest::SetUp();
  }
};

INSTANTIATE_TEST_SUITE_P(, LibraryWindowStoreTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "PostgreSQL" : "SQLite"; });

TEST_P(LibraryWindowStoreTest, UpdateAllTakesWhatIsNewAndMarksIt) {
  Open();
  ASSERT_EQ(window_->Model()->rowCount(), 2);
  EXPECT_EQ(Cell(0, LibraryModel::kAccount), "bob");
  EXPECT_EQ(Cell(0, LibraryModel::kChecked), "never");
  EXPECT_EQ(Cell(0, LibraryModel::kNext), "now");

  // The first update takes each gallery whole: all of it new to the user.
  QTest::keyClick(window_, Qt::Key_F5);
  ASSERT_TRUE(Checked());
  EXPECT_EQ(Cell(0, LibraryModel::kPhotos), "10");
  EXPECT_EQ(Cell(0, LibraryModel::kNew), "10");
  EXPECT_TRUE(Bold(0, LibraryModel::kNew));
  EXPECT_EQ(Cell(0, LibraryModel::kEnded), "complete");
  EXPECT_EQ(Cell(0, LibraryModel::kProgress), "10 new");
  EXPECT_EQ(testing::Lines(ReadFile(folder_.path() / "bob.txt"), "\r\n"), viewer_.Addresses("bob"));

  // The galleries grew: one request each, the new photos first in the file.
  viewer_.Grow(3);
  QTest::keyClick(window_, Qt::Key_F5);
  ASSERT_TRUE(Checked());
  EXPECT_EQ(viewer_.PageRequests("bob"), 3);
  EXPECT_EQ(Cell(0, LibraryModel::kPhotos), "13");
  EXPECT_EQ(Cell(0, LibraryModel::kNew), "13");
  EXPECT_EQ(Cell(0, LibraryModel::kEnded), "3 new");  // the new ones, then the saved ones
  EXPECT_EQ(Cell(0, LibraryModel::kProgress), "3 new");
  EXPECT_EQ(window_->Status()->text(), "Checked 2 accounts: 6 new photos");
  QTest::keyClick(window_, Qt::Key_F5);  // and once more, with nothing new
  ASSERT_TRUE(Checked());
  EXPECT_EQ(Cell(0, LibraryModel::kEnded), "nothing new");
  EXPECT_EQ(Cell(0, LibraryModel::kNew), "13");

  // Enter opens its grid: what is new first and marked, and from then on seen.
  window_->Table()->setCurrentIndex(window_->Model()->index(0, 0));
  QTest::keyClick(window_->Table(), Qt::Key_Return);
  ASSERT_NE(window_->Grid(), nullptr);
  EXPECT_EQ(window_->Grid()->Model()->Marked(), 13);
  EXPECT_EQ(window_->Grid()->Model()->rowCount(), 13);
  EXPECT_EQ(std::string(window_->Grid()->Model()->photos().Full(0)),
            viewer_.Addresses("bob").front());
  EXPECT_EQ(Cell(0, LibraryModel::kNew), "0");
  EXPECT_FALSE(Bold(0, LibraryModel::kNew));
  EXPECT_TRUE(Bold(1, LibraryModel::kNew));  // carol's not looked at yet
}

TEST_F(LibraryWindowTest, KeysNamesAndAnAccountThatFails) {
  viewer_.Fail("carol");
  Open();
  for (QWidget* control : window_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (qobject_cast<QAbstractButton*>(control) || qobject_cast<QTableView*>(control) ||
        qobject_cast<QLabel*>(control)) {
      EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
    }
  }
  // Ctrl+U: the selected account only.
  window_->Table()->setCurrentIndex(window_->Model()->index(1, 0));
  window_->Table()->selectRow(1);
  QTest::keyClick(window_, Qt::Key_U, Qt::ControlModifier);
  ASSERT_TRUE(Checked());
  EXPECT_EQ(viewer_.PageRequests("bob"), 0);
  EXPECT_EQ(viewer_.PageRequests("carol"), 1);
  const QModelIndex ended = window_->Model()->index(1, LibraryModel::kEnded);
  EXPECT_EQ(ended.data().toString(), "failed (needs attention)");
  EXPECT_EQ(ended.data(Qt::ToolTipRole).toString(), "page 1 failed: HTTP 404");
  EXPECT_TRUE(ended.data(Qt::ForegroundRole).isValid());
  // Delete: unfollowed, after the question.
  window_->Table()->setFocus();
  QTest::keyClick(window_->Table(), Qt::Key_Delete);
  ASSERT_EQ(window_->Model()->rowCount(), 1);
  EXPECT_EQ(Cell(0, LibraryModel::kAccount), "bob");
  EXPECT_FALSE(Library(path_).FindFollowed("carol").has_value());
}

TEST_F(LibraryWindowTest, TheTimerSwitchSaysWhenThereIsNoUserManager) {
#ifdef _WIN32
  GTEST_SKIP() << "no user service manager on Windows: the Task Scheduler's hourly task is "
                  "TheTimerSwitchTurnsTheHourlyTaskOnAndOff's";
#endif
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string kept = bus ? bus : "";
  SetEnv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + folder_.slash() + "no-bus").c_str());
  Open();
  window_->TimerSwitch()->click();
  EXPECT_FALSE(window_->TimerSwitch()->isChecked());
  EXPECT_TRUE(window_->Status()->text().startsWith("no user service manager"))
      << window_->Status()->text().toStdString();
  if (bus) {
    SetEnv("DBUS_SESSION_BUS_ADDRESS", kept.c_str());
  } else {
    UnsetEnv("DBUS_SESSION_BUS_ADDRESS");
  }
}

#ifdef _WIN32
// The switch makes the user's hourly task in the Task Scheduler, and removes it (in the tests'
// own Wine prefix, whose Task Scheduler keeps each task as a file of its own).
TEST_F(LibraryWindowTest, TheTimerSwitchTurnsTheHourlyTaskOnAndOff) {
  const std::filesystem::path task = std::filesystem::path(std::getenv("SystemRoot")) / "System32" /
                                     "Tasks" / UpdateTimer::Name().toStdWString();
  if (UpdateTimer::IsOn(nullptr).value_or(false)) {
    ASSERT_FALSE(UpdateTimer::Turn(false));
  }
  Open();
  EXPECT_FALSE(window_->TimerSwitch()->isChecked());
  window_->TimerSwitch()->click();
  EXPECT_TRUE(window_->TimerSwitch()->isChecked()) << window_->Status()->text().toStdString();
  EXPECT_EQ(window_->Status()->text(),
            "The followed accounts are checked every hour (" + UpdateTimer::Name() + ")");
  EXPECT_TRUE(UpdateTimer::IsOn(nullptr).value_or(false));
  if (testing::UnderWine()) {
    EXPECT_TRUE(std::filesystem::exists(task)) << task;
  }
  window_->TimerSwitch()->click();
  EXPECT_FALSE(window_->TimerSwitch()->isChecked());
  EXPECT_EQ(window_->Status()->text(), "The hourly checks are off");
  EXPECT_FALSE(UpdateTimer::IsOn(nullptr).value_or(true));
  if (testing::UnderWine()) {
    EXPECT_FALSE(std::filesystem::exists(task)) << task;
  }
}
#endif

using MainWindowLibraryTest = testing::WithWindow<>;

// File > Follow follows the account in the name field with the window's result file; the
// window's own harvests are runs in the library too.
TEST_F(MainWindowLibraryTest, FollowAndTheWindowsOwnRuns) {
  GrowingViewer viewer(2, 5);
  TempFolder library_folder;
  const std::string path = library_folder.slash() + "library.sqlite";
  SetEnv("PICVAULT_LIBRARY", path.c_str());
  SetEnv("PICVAULT_VIEWER_HOST", viewer.host().c_str());
  form_->Edit1->setText("bob");
  form_->Follow1->trigger();  // Ctrl+D
  auto bob = Library(path).FindFollowed("bob");
  ASSERT_TRUE(bob.has_value()) << form_->StatusBar1->PanelText(0).toStdString();
  EXPECT_EQ(bob->result_path, folder_.slash() + "bob.txt");
  EXPECT_EQ(bob->viewer, "http://" + viewer.host());

  form_->Image2Click(form_->Image2);
  ASSERT_TRUE(WaitIdle());
  form_->WaitForRecords(10s);
  const auto runs = Library(path).History("bob");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].face, "window");
  EXPECT_EQ(runs[0].pages, 2);
  EXPECT_EQ(runs[0].addresses, 10);
  EXPECT_EQ(runs[0].ending, "complete");
  EXPECT_EQ(Library(path).FindFollowed("bob")->photos, 10);

  // Followed after a Download that read the gallery: that was its check, and the next one is a
  // period away.
  ASSERT_TRUE(Library(path).Unfollow("bob"));
  form_->Follow1->trigger();
  bob = Library(path).FindFollowed("bob");
  ASSERT_TRUE(bob.has_value());
  EXPECT_EQ(bob->checked, runs[0].ended);
  EXPECT_EQ(bob->ending, "complete");
  EXPECT_EQ(bob->NextCheck(), *runs[0].ended + bob->period);
  EXPECT_EQ(bob->photos, 10);
  EXPECT_EQ(bob->unseen, 0);

  // The Library, bob in it.
  form_->Library1->trigger();  // Ctrl+L
  ASSERT_NE(form_->LibraryView(), nullptr);
  EXPECT_EQ(form_->LibraryView()->Model()->rowCount(), 1);
  UnsetEnv("PICVAULT_LIBRARY");
  UnsetEnv("PICVAULT_VIEWER_HOST");
}

}  // namespace
}  // namespace picvault
