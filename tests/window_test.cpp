/*
 * Checks the main window from the outside: its layout and settings, its menus and the harvests
 * they start, errors shown in the status bar, and the list's copying and opening of addresses.
 * Most tests drive a window made fresh by the fixture, with loopback servers in place of the
 * viewer. UrlCatcher takes the place of the browser and must exist before a test opens an address.
 * The last test runs a real program as a child process instead, and ends it in the middle of a
 * harvest.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QTest>
#include <QUrl>

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "app/form1.h"
#include "settings/settings.h"
#include "store/program_folder.h"
#include "store/system.h"
#include "tests/qt_printing.h"
#include "tests/qt_wait.h"
#include "tests/test_support.h"
#include "tests/window_fixture.h"
#include "toolkit/application.h"
#include "toolkit/controls.h"
#include "toolkit/tthread.h"

// Catches the addresses the program hands to the desktop's browser.
#ifdef _WIN32
// Windows' shell opens a web address with the command its "http" and "https" classes name: a
// recorder of the tests' own stands there (in the tests' own Wine prefix, whose classes are
// the machine's, and it stays: no test may start a real browser). It records into the file the
// catcher names, and runs apart, so what it was given is waited for.
class UrlCatcher {
 public:
  UrlCatcher() : file_(folder_.slash() + "opened.txt") {
    picvault::testing::SetEnv("PICVAULT_OPENED_FILE", file_);
    // The shell puts the address in place of %1. The quotes keep a recorder path with spaces in
    // one piece and hand over the address as a single argument, which is the one the recorder
    // reads.
    const std::wstring command =
        L"\"" + QString(PICVAULT_URL_RECORDER).toStdWString() + L"\" \"%1\"";
    for (const wchar_t* scheme : {L"http", L"https"}) {
      HKEY key = nullptr;
      const std::wstring path = std::wstring(scheme) + L"\\shell\\open\\command";
      // The command is the unnamed value of the key shell\open\command, created here if the class
      // does not have it yet.
      if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                          &key, nullptr) == ERROR_SUCCESS) {
        // The size is in bytes and includes the closing null: with wchar_t of two bytes, a command
        // of 10 characters is given as 22.
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
      }
    }
  }
  // What was opened: once something was, and a moment more for anything after it.
  QList<QUrl> Opened() const {
    // The recorder is a process of its own, so its file may appear well after the click. If
    // nothing is opened, this waits the full ten seconds and the result is an empty list.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(file_) && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Leaves time for a second, unwanted opening to be recorded too; without it a count of one
    // would prove little.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    QList<QUrl> opened;
    if (!std::filesystem::exists(file_)) return opened;
    for (const auto& line : picvault::testing::Lines(picvault::testing::ReadFile(file_), "\n")) {
      opened.push_back(QUrl(QString::fromStdString(line)));
    }
    return opened;
  }

 private:
  // Must stay above file_: members are initialised in this order, and file_ is built from the
  // folder's path.
  picvault::testing::TempFolder folder_;
  std::string file_;
};
#else
// Qt calls a URL handler by the name of its slot, so this has to be a QObject with Q_OBJECT, and
// the file includes its own moc output at the end.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  UrlCatcher() {
    // From here on QDesktopServices passes web addresses to Open in this process, and no browser
    // starts.
    QDesktopServices::setUrlHandler("https", this, "Open");
    QDesktopServices::setUrlHandler("http", this, "Open");
  }
  ~UrlCatcher() override {
    // The registration is shared by the whole process and names this object, so it is taken back
    // before the object goes.
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("http");
  }
  // Open has run by the time the opening call returns, so there is nothing to wait for here.
  QList<QUrl> Opened() const { return opened_; }

 public slots:
  // The name has to match the string given to setUrlHandler; it is looked up only at run time.
  void Open(const QUrl& url) { opened_.push_back(url); }

 private:
  QList<QUrl> opened_;
};
#endif

namespace picvault {
namespace {

using testing::ChildProcess;
using testing::kConfigHome;
using testing::kNowhere;
using testing::LoopbackServer;
using testing::SetEnv;
using testing::TempFolder;

class WindowTest : public testing::WithWindow<::testing::Test> {};

TEST_F(WindowTest, ControlsStandWhereTheLayoutPutsThem) {
  struct Control {
    QWidget* widget;
    const char* name;
    QRect geometry;
  };
  // The order counts as well as the numbers: the rows stand in the order in which the controls are
  // created.
  const Control controls[] = {
      {form_->Image1, "Image1", {0, 0, 320, 480}},
      {form_->Image2, "Image2", {135, 53, 48, 48}},
      {form_->PB1, "PB1", {0, 74, 320, 25}},
      {form_->ListBox1, "ListBox1", {0, 348, 320, 129}},
      {form_->Edit1, "Edit1", {96, 31, 129, 24}},
      {form_->Memo2, "Memo2", {264, 358, 41, 41}},
      {form_->StatusBar1, "StatusBar1", {0, 483, 320, 19}},
  };
  QStringList created;
  // children() lists widgets in the order they were created, later ones lying in front. Objects
  // that are no widgets, such as layouts, are left out.
  for (QObject* child : form_->centralWidget()->children()) {
    if (child->isWidgetType()) created << child->objectName();
  }
  QStringList expected_order;
  for (const auto& c : controls) {
    EXPECT_EQ(c.widget->objectName(), c.name);
    EXPECT_EQ(c.widget->geometry(), c.geometry) << c.name;
    expected_order << c.name;
  }
  EXPECT_EQ(created, expected_order);  // created in table order, so Image1 lies behind the rest

  EXPECT_EQ(form_->windowTitle(), "Picvault");
  // The height is the status bar's top and height together: 483 + 19 = 502.
  EXPECT_EQ(form_->centralWidget()->size(), QSize(320, 502));
  EXPECT_EQ(form_->minimumSize(), form_->maximumSize());  // not resizable
  EXPECT_FALSE(form_->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(form_->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(form_->centralWidget()->palette().color(QPalette::Window), QColor(Qt::black));
  EXPECT_EQ(form_->font().pixelSize(), 11);
  EXPECT_EQ(form_->font().families().value(0), "Tahoma");
}

TEST_F(WindowTest, ControlsStartWithTheirSettings) {
  EXPECT_EQ(form_->Image1->pixmap().size(), QSize(320, 480));
  EXPECT_EQ(form_->Image2->pixmap().size(), QSize(48, 48));
  EXPECT_EQ(form_->Image2->toolTip(), "Download");
  EXPECT_FALSE(form_->Image2->isHidden());

  EXPECT_TRUE(form_->PB1->isHidden());
  EXPECT_EQ(form_->PB1->minimum(), 0);
  EXPECT_EQ(form_->PB1->maximum(), 100);
  EXPECT_EQ(form_->PB1->value(), 0);

  EXPECT_EQ(form_->ListBox1->Count(), 0);
  EXPECT_EQ(form_->ListBox1->font().pixelSize(), 7);
  EXPECT_EQ(form_->ListBox1->palette().color(QPalette::Base), QColor(Qt::black));
  EXPECT_EQ(form_->ListBox1->palette().color(QPalette::Text), QColor(Qt::white));
  // RowRect needs a row to measure. A font of 7 pixels gives rows 8 pixels high.
  form_->ListBox1->Add("http://c/a_7.jpg");
  EXPECT_EQ(form_->ListBox1->RowRect(0).height(), 8);

  EXPECT_EQ(form_->Edit1->text(), "username");
  // The alignment also holds a vertical flag, which the mask removes before the comparison.
  EXPECT_EQ(form_->Edit1->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(form_->Edit1->font().pixelSize(), 13);
  EXPECT_TRUE(form_->Edit1->font().bold());
  EXPECT_EQ(form_->Edit1->font().families().value(0), "Arial");
  EXPECT_EQ(form_->Edit1->palette().color(QPalette::Base), QColor(0xC0, 0xC0, 0xC0));
  EXPECT_EQ(form_->Edit1->palette().color(QPalette::Text), QColor(0x80, 0x80, 0x80));

  EXPECT_TRUE(form_->Memo2->isHidden());
  // Until the window is shown, isVisible() is false for every control, so the check of Memo2 would
  // mean nothing without this.
  form_->show();
  EXPECT_FALSE(form_->Memo2->isVisible());
  EXPECT_TRUE(form_->Image2->isVisible());

  EXPECT_EQ(form_->StatusBar1->PanelText(0), "");
  EXPECT_EQ(form_->StatusBar1->PanelText(1), "Tavrin");
  EXPECT_EQ(form_->StatusBar1->PanelText(2), "2.0.0");

  // Tab order: the list, the progress bar, the user name field, the page-text holder.
  const QList<QWidget*> ordered{form_->ListBox1, form_->PB1, form_->Edit1, form_->Memo2};
  // The focus chain is a ring that also passes through widgets not named here. The walk keeps the
  // first sight of each of the four and gives up after 200 steps if one is missing.
  QList<QWidget*> chain;
  QWidget* w = form_->ListBox1;
  for (int step = 0; step < 200 && chain.size() < ordered.size();
       ++step, w = w->nextInFocusChain()) {
    if (ordered.contains(w) && !chain.contains(w)) chain << w;
  }
  EXPECT_EQ(chain, ordered);
}

TEST_F(WindowTest, MenusCarryTheirCaptionsAndHints) {
  const QList<QAction*> menus = form_->MainMenu1->actions();
  ASSERT_EQ(menus.size(), 3);
  EXPECT_EQ(menus[0]->menu(), form_->File1);
  EXPECT_EQ(menus[1]->menu(), form_->ools1);
  EXPECT_EQ(menus[2]->menu(), form_->Help1);
  EXPECT_EQ(form_->File1->title(), "File");
  EXPECT_EQ(form_->ools1->title(), "Extra");
  EXPECT_EQ(form_->Help1->title(), "Help");
  // Compares the whole menu, separator included, so an item added, removed or moved in the window
  // must be changed here too.
  EXPECT_EQ(form_->File1->actions(),
            (QList<QAction*>{form_->ShowPhotos1, form_->SavePhotos1, form_->SavePhotosTo1,
                             form_->Follow1, form_->Library1, form_->N2, form_->Exit1}));
  EXPECT_EQ(form_->Follow1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_D));
  EXPECT_EQ(form_->Library1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
  EXPECT_EQ(form_->ShowPhotos1->text(), "Show photos");
  EXPECT_EQ(form_->ShowPhotos1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_G));
  EXPECT_EQ(form_->SavePhotos1->text(), "Save photos");
  EXPECT_EQ(form_->SavePhotos1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
  EXPECT_EQ(form_->SavePhotosTo1->text(), "Save photos to...");
  EXPECT_EQ(form_->ools1->actions(),
            (QList<QAction*>{form_->PHOTOOFTHEDAY1, form_->N1, form_->POPULAR1}));
  EXPECT_EQ(form_->Help1->actions(), QList<QAction*>{form_->MyBlog1});
  EXPECT_EQ(form_->Exit1->text(), "Exit");
  EXPECT_EQ(form_->PHOTOOFTHEDAY1->text(), "Pod");
  EXPECT_EQ(form_->PHOTOOFTHEDAY1->toolTip(), "Picture Of Day");
  EXPECT_TRUE(form_->N1->isSeparator());
  EXPECT_EQ(form_->POPULAR1->text(), "Popular");
  EXPECT_EQ(form_->MyBlog1->text(), "My Blog");
  // The casts give the three menus one common type, which the braced list needs.
  for (QObject* named : {static_cast<QObject*>(form_->File1), static_cast<QObject*>(form_->ools1),
                         static_cast<QObject*>(form_->Help1)}) {
    EXPECT_FALSE(named->objectName().isEmpty());
  }
  EXPECT_EQ(form_->PHOTOOFTHEDAY1->objectName(), "PHOTOOFTHEDAY1");
  EXPECT_EQ(form_->ools1->objectName(), "ools1");
}

TEST_F(WindowTest, MenuItemsStartTheirHarvests) {
  LoopbackServer server;
  // Two photos for photooftheday and one for popular, so the list's final count tells whether both
  // harvests added their lines.
  testing::ServeGalleries(server, {{{"photooftheday", {2}}, {"popular", {1}}}, {}});
  server.Start();
  SetEnv("PICVAULT_VIEWER_HOST", server.host().c_str());
  auto idle = [&] { return form_->PB1->isHidden() && TThread::LiveCount() == 0; };

  // The harvest starts within the call: the name field and the hidden download button are checked
  // before the event loop runs.
  form_->PHOTOOFTHEDAY1->trigger();
  EXPECT_EQ(form_->Edit1->text(), "photooftheday");
  EXPECT_TRUE(form_->Image2->isHidden());
  // The second harvest is started only after the first has gone quiet, which keeps the order of
  // requests certain.
  ASSERT_TRUE(WaitUntil(idle, 20000));
  form_->POPULAR1->trigger();
  EXPECT_EQ(form_->Edit1->text(), "popular");
  ASSERT_TRUE(WaitUntil(idle, 20000));
  // 2 + 1: the second harvest adds to the list and does not clear it.
  EXPECT_EQ(form_->ListBox1->Count(), 3);
  // popular has an address of its own, outside /n/. Each gallery is one page, so each takes one
  // request.
  EXPECT_EQ(server.Requests(),
            (std::vector<std::string>{"/n/photooftheday?vm=grid", "/popular?vm=grid"}));
}

TEST_F(WindowTest, MyBlogHandsTheBlogAddressToTheBrowser) {
  // In place before the item is triggered; otherwise the address would go to the real desktop.
  UrlCatcher catcher;
  form_->MyBlog1->trigger();
  const QList<QUrl> opened = catcher.Opened();
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0].toString().toStdString(), BlogUrl());
}

TEST_F(WindowTest, ErrorsEscapingHandlersLandInStatusPanel0) {
  // A command handler that fails, connected as the window connects its own.
  auto* failing = form_->ools1->addAction("Failing");
  // Guarded catches what the handler throws, because an exception must not pass through Qt's
  // signal code. The text of the error ends up in the panel.
  QObject::connect(failing, &QAction::triggered, form_.get(),
                   Guarded(failing, [] { throw std::runtime_error("Cannot do that: disk full"); }));
  failing->trigger();
  EXPECT_EQ(form_->StatusBar1->PanelText(0), "Cannot do that: disk full");

  // An error thrown by any event handler of the event loop goes the same way.
  class Throwing : public QObject {
   public:
    bool event(QEvent* e) override {
      // Only the test's own event throws; the others take the normal way, so the object still
      // works as a QObject.
      if (e->type() == QEvent::User) throw std::runtime_error("from an event");
      return QObject::event(e);
    }
  } throwing;
  // The queue takes ownership of a posted event and deletes it, so it has to come from new.
  QCoreApplication::postEvent(&throwing, new QEvent(QEvent::User));
  // Delivers this object's events at once, without running the loop. The call returns normally
  // although the handler threw, which shows that the error was caught on the way.
  QCoreApplication::sendPostedEvents(&throwing);
  EXPECT_EQ(form_->StatusBar1->PanelText(0), "from an event");
  EXPECT_TRUE(form_->PB1->isHidden());
}

TEST_F(WindowTest, ControlsCarryAccessibleNamesAndDescriptions) {
  // The controls a user works with directly. Only the presence of a text is checked, so its
  // wording may change freely.
  for (const QWidget* control :
       {static_cast<QWidget*>(form_->Image2), static_cast<QWidget*>(form_->Edit1),
        static_cast<QWidget*>(form_->ListBox1)}) {
    EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
    EXPECT_FALSE(control->accessibleDescription().isEmpty()) << control->objectName().toStdString();
  }
}

// Does without the fixture, whose SetUp would build the window before the settings file is
// written.
TEST(WindowSettings, ASettingThatCannotBeReadIsSaidInStatusPanel0) {
  TempFolder config;
  const std::string settings_file =
      JoinPath(testing::PicvaultFolderUnder(config.path().string()), "picvault.conf");
  // WriteFile comes next, so the folder has to be there first.
  std::filesystem::create_directories(testing::PicvaultFolderUnder(config.path().string()));
  testing::WriteFile(settings_file, "PICVAULT_RETRIES=many\n");
  SetEnv(kConfigHome, config.path().string());
  // The settings are read while the window is built, so the variable has to point to the folder
  // before this line.
  TForm1 form;
  // The variable holds for the whole process, so it is set back at once and later tests do not
  // read this file.
  SetEnv(kConfigHome, kNowhere);
  EXPECT_EQ(
      form.StatusBar1->PanelText(0).toStdString(),
      settings_file + ": PICVAULT_RETRIES=many is not a whole number from 0 to 100; not used");
}

TEST_F(WindowTest, ListLinesCanBeCopiedAndOpened) {
  form_->show();
  TListBox* list = form_->ListBox1;
  // A line on its own, a page's lines in one piece, and a line added after that piece.
  list->Add("http://c/a_7.jpg");
  // A block may hold many lines; here it holds one, so the list has three rows from three separate
  // additions.
  list->AddLines(LineBlock(std::vector<std::string>{"http://c/b_7.jpg"}));
  list->Add("Download Error.");
  EXPECT_EQ(list->Lines(),
            (std::vector<std::string>{"http://c/a_7.jpg", "http://c/b_7.jpg", "Download Error."}));
  // The list's full text ends each line with \r\n, unlike copied and selected text below, which
  // uses \n alone.
  EXPECT_EQ(list->Text(), "http://c/a_7.jpg\r\nhttp://c/b_7.jpg\r\nDownload Error.\r\n");
  // Click the first line, Shift+click the second: both are selected and copied in order.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->RowRect(0).center());
  // Extends the selection from the row clicked before, so rows 0 and 1 are both taken.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier, list->RowRect(1).center());
  QTest::keySequence(list, QKeySequence::Copy);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "http://c/a_7.jpg\nhttp://c/b_7.jpg\n");
  // Ctrl+click takes the first out again; a click and Shift+Down select the last two.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    list->RowRect(0).center());
  EXPECT_EQ(list->SelectedText(), "http://c/b_7.jpg\n");
  // A plain click drops the earlier selection and makes row 1 the start from which Shift+Down
  // extends to row 2.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->RowRect(1).center());
  QTest::keyClick(list, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(list->SelectedText(), "http://c/b_7.jpg\nDownload Error.\n");
  QTest::keySequence(list, QKeySequence::SelectAll);
  EXPECT_EQ(list->SelectedText(), "http://c/a_7.jpg\nhttp://c/b_7.jpg\nDownload Error.\n");

  UrlCatcher catcher;
  // Row 1 is an address and row 2 the error line. Both are double-clicked, and only the first may
  // open anything.
  for (int row : {1, 2}) {
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->RowRect(row).center());
  }
  const QList<QUrl> opened = catcher.Opened();
  ASSERT_EQ(opened.size(), 1);  // "Download Error." is no address
  EXPECT_EQ(opened[0].toString(), "http://c/b_7.jpg");
}

// The real program, ended at each stage of a harvest: the process ends promptly, cleanly.
TEST(ProgramExit, ExitAndCloseEndTheProgramPromptlyAtEveryStage) {
  using testing::FaultServer;
  // A point in a harvest, reached by sending commands and then waiting for the viewer to see a
  // number of requests.
  struct Stage {
    const char* name;
    const char* commands;  // sent once the harvest began
    int requests;          // requests the viewer must have seen before the program is ended
  };
  // bob's request is never answered, slow's answer stops part way, and paged gets page 1 but no
  // page 2. The last stage has two harvests waiting at once, hence its two requests.
  const Stage stages[] = {
      {"connecting", "download bob\n", 1},
      {"receiving", "download slow\n", 1},
      {"between pages", "download paged\n", 2},
      {"two chains", "download bob\npod\n", 2},
  };
  for (const Stage& stage : stages) {
    for (const char* how : {"exit", "close"}) {
      // Raised on the server's threads and read here, so it is atomic. It is declared before the
      // server, whose handler uses it, and so outlives it.
      std::atomic<int> requests{0};
      FaultServer server([&](int fd, const std::string& path) {
        ++requests;
        if (path.starts_with("/n/slow")) {
          // Promises 100000 bytes and sends six, so the program is left waiting in the middle of a
          // body.
          FaultServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n<html>");
        } else if (path == "/n/paged?vm=grid") {
          // Only the first page's path matches. The request for page 2 has another path and is
          // held below like the rest.
          FaultServer::SendResponse(fd, 200, testing::GalleryPage("http://c/p_", 2, "npk=2"));
          return;
        }
        // Keeps the connection open without an answer until the server stops, so the harvest
        // cannot end by itself.
        server.WaitForStop();
      });
      TempFolder folder;
      // The child gets a viewer and a folder of its own, and the offscreen platform lets it run
      // without a display.
      ChildProcess program({PICVAULT_EXIT_PROBE}, {{"PICVAULT_VIEWER_HOST", server.host()},
                                                   {"PICVAULT_FOLDER", folder.path().string()},
                                                   {"QT_QPA_PLATFORM", "offscreen"}});
      program.WriteStdin(stage.commands);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (requests < stage.requests && std::chrono::steady_clock::now() < deadline) {
        // Serves as the pause between two looks at the counter, and fails the test at once if the
        // program ends too early.
        ASSERT_FALSE(program.WaitExit(std::chrono::milliseconds(5)).has_value())
            << stage.name << ": " << program.Stderr();
      }
      // The loop above also ends at its deadline, so this tells a stage that was reached from one
      // that was not.
      ASSERT_GE(requests.load(), stage.requests) << stage.name;
      const auto started = std::chrono::steady_clock::now();
      program.WriteStdin(std::string(how) + "\n");
      // Waits longer than the five seconds allowed below, so a slow exit is reported apart from a
      // program that hangs.
      const auto status = program.WaitExit(std::chrono::seconds(20));
      ASSERT_TRUE(status.has_value()) << stage.name << "/" << how << ": still running";
      EXPECT_EQ(*status, 0) << stage.name << "/" << how << ": " << program.Stderr();
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << stage.name;
      // The harvest's locks are let go: no lock file stays beside the result files.
      for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        // A lock left behind would show that the program ended without letting go of its result
        // file.
        EXPECT_NE(entry.path().extension(), ".lock")
            << stage.name << "/" << how << ": " << entry.path();
      }
    }
  }
}

}  // namespace
}  // namespace picvault

#include "window_test.moc"
