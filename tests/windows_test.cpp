// Windows' own forms of what Picvault does: files with the share modes the Parts give them,
// Unicode and long paths, the one-harvest lock, Ctrl+C and Ctrl+Break in a console, the hourly
// task's definition and its launcher, and the notification where there is no notification area.
#include <gtest/gtest.h>

#include <windows.h>

#include <QDateTime>
#include <QXmlStreamReader>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/notification.h"
#include "library_window/update_task.h"
#include "store/file_io.h"
#include "store/file_lock.h"
#include "store/fs_path.h"
#include "store/result_file.h"
#include "store/system.h"
#include "store/wide_path.h"
#include "tests/test_support.h"
#include "text/wide_text.h"

namespace picvault {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempFolder;
using V = std::vector<std::string>;

// Opens `path` as another program would, asking for `access` and letting others have `share`:
// whether it could, and the error when not.
DWORD OpenAsAnother(const std::string& path, DWORD access, DWORD share) {
  const HANDLE h = CreateFileW(WidePath(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(h);
  return ERROR_SUCCESS;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

TEST(WindowsFiles, ShareModesAreTheParts) {
  TempFolder folder;
  const std::string path = folder.slash() + "InstaTemp.tmp";
  ReplaceFileContent(path, "page");
  {
    // The page file read: others may read it too, and no one may write it meanwhile.
    File reading = File::OpenToRead(path);
    ASSERT_TRUE(reading);
    EXPECT_EQ(OpenAsAnother(path, GENERIC_READ, kShareAll), ERROR_SUCCESS);
    EXPECT_EQ(OpenAsAnother(path, GENERIC_WRITE, kShareAll), ERROR_SHARING_VIOLATION);
  }
  {
    // The result file written: nobody else, to read or to write.
    File writing = File::OpenToAppend(path, false, Sharing::kNone);
    ASSERT_TRUE(writing);
    EXPECT_EQ(OpenAsAnother(path, GENERIC_READ, kShareAll), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(OpenAsAnother(path, GENERIC_WRITE, kShareAll), ERROR_SHARING_VIOLATION);
  }
  // Between its pieces an appended file is free: a reader of the result file gets in.
  auto appending = AppendingFile::Open(path, false);
  ASSERT_TRUE(appending);
  ASSERT_TRUE(appending->Append(" two"));
  EXPECT_EQ(OpenAsAnother(path, GENERIC_READ, FILE_SHARE_READ), ERROR_SUCCESS);
  EXPECT_EQ(ReadWholeFile(path), "page two");
}

TEST(WindowsFiles, AFileHeldForAMomentIsReplacedOnceItIsLetGo) {
  TempFolder folder;
  const std::string path = folder.slash() + "bob.txt";
  ReplaceFileContent(path, "old\r\n");
  // Another program holds the file, letting nobody remove or replace it, for a fifth of a
  // second: the new list waits for it rather than failing, and then stands whole.
  const HANDLE held = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::thread letting_go([held] {
    std::this_thread::sleep_for(200ms);
    CloseHandle(held);
  });
  ReplaceFileContent(path, "new\r\n", /*sync_first=*/true);
  letting_go.join();
  EXPECT_EQ(ReadWholeFile(path), "new\r\n");
  EXPECT_EQ(folder.FileNames(), V{"bob.txt"});  // no file of the replacement left beside it
}

TEST(WindowsFiles, UnicodeAndLongPaths) {
  TempFolder folder;
  // A folder of a script other than the code page's, deep enough that the path passes 260
  // characters, and a result file named after an account in such letters.
  std::string deep = folder.slash() + "\xD0\xB0\xD0\xBB\xD1\x8C\xD0\xB1\xD0\xBE\xD0\xBC";
  while (deep.size() < 300) deep = JoinPath(deep, "\xE5\x86\x99\xE7\x9C\x9F-0123456789");
  std::error_code error;
  std::filesystem::create_directories(FsPath(deep), error);
  ASSERT_FALSE(error) << error.message();
  const std::string path = JoinPath(deep, ResultFileName("j\xC3\xB6rg \xE6\x97\xA5\xE6\x9C\xAC"));
  ASSERT_GT(path.size(), 260u);
  ReplaceFileContent(path, "http://v/1_7.jpg\r\n");
  EXPECT_TRUE(FileExists(path));
  EXPECT_FALSE(FolderExists(path));
  EXPECT_TRUE(FolderExists(deep));
  EXPECT_EQ(ReadWholeFile(path), "http://v/1_7.jpg\r\n");
  auto appending = AppendingFile::Open(path, false);
  ASSERT_TRUE(appending);
  ASSERT_TRUE(appending->Append("http://v/2_7.jpg\r\n"));
  EXPECT_EQ(ResultFileLines(path), 2);
  {
    const auto lock = FileLock::TryTake(ResultLockPath(path), nullptr, path);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(FileExists(ResultLockPath(path)));
  }
  EXPECT_FALSE(FileExists(ResultLockPath(path)));
  // The name is the one asked for, letter for letter.
  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator(FsPath(deep))) {
    found =
        found || Utf8Path(entry.path().filename()) == "j\xC3\xB6rg \xE6\x97\xA5\xE6\x9C\xAC.txt";
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(RemoveFile(path));
  EXPECT_FALSE(FileExists(path));
}

// picvault-cli harvesting bob from `viewer` into `folder`, once it has printed page one's
// addresses and waits for page two, which never comes.
std::unique_ptr<ChildProcess> HarvestWaitingForPageTwo(const testing::HoldingGallery& viewer,
                                                       const TempFolder& folder) {
  auto cli = std::make_unique<ChildProcess>(
      std::vector<std::string>{PICVAULT_CLI, "--viewer", viewer.host(), "bob"},
      std::map<std::string, std::string>{{testing::kConfigHome, testing::kNowhere}},
      folder.path().string());
  cli->CloseStdin();
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (testing::Lines(cli->Stdout(), "\n").size() < 3 &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(10ms);
  }
  return cli;
}

// The lock keeps a second harvest out, in this process and in another, names its holder, and
// goes with the process that held it however it ends.
TEST(WindowsFiles, TheLockGoesWithItsProcess) {
  TempFolder folder;
  const std::string lock_path = folder.slash() + "bob.txt.lock";
  {
    auto mine = FileLock::TryTake(lock_path, nullptr);
    ASSERT_TRUE(mine);
    long holder = 0;
    EXPECT_FALSE(FileLock::TryTake(lock_path, &holder));
    EXPECT_EQ(holder, ProcessId());
  }
  testing::HoldingGallery viewer;
  const auto cli = HarvestWaitingForPageTwo(viewer, folder);
  long holder = 0;
  EXPECT_FALSE(FileLock::TryTake(lock_path, &holder));
  EXPECT_EQ(holder, cli->pid());
  cli->Signal(SIGKILL);
  ASSERT_TRUE(cli->WaitExit(10s));
  EXPECT_TRUE(FileLock::TryTake(lock_path, nullptr).has_value());
}

// Ctrl+C stops a run as SIGINT does (130, what was found saved); so does Ctrl+Break, where the
// console can send one (Wine's cannot).
TEST(WindowsConsole, CtrlCAndCtrlBreakStopARun) {
  for (const int signal : {SIGINT, SIGBREAK}) {
    if (signal == SIGBREAK && testing::UnderWine()) continue;
    TempFolder folder;
    testing::HoldingGallery viewer;
    const auto owned = HarvestWaitingForPageTwo(viewer, folder);
    ChildProcess& cli = *owned;
    cli.Signal(signal);
    const auto status = cli.WaitExit(10s);
    ASSERT_TRUE(status) << signal;
    EXPECT_EQ(*status, 130) << signal;
    EXPECT_EQ(testing::Lines(testing::ReadFile(folder.path() / "bob.txt"), "\r\n"),
              testing::Lines(cli.Stdout(), "\n"));
    EXPECT_NE(cli.Stderr().find("stopped at page 2"), std::string::npos) << cli.Stderr();
  }
}

// The arguments come as Windows keeps them, not as the code page can say them: an account in
// another script is harvested into the file of its name.
TEST(WindowsConsole, ArgumentsInAnyScript) {
  TempFolder folder;
  const std::string account = "\xD0\xBC\xD0\xB0\xD1\x88\xD0\xB0";
  testing::LoopbackServer server;
  testing::ServeGalleries(server, {{{account, {2}}}, {}});
  server.Start();
  const auto run =
      testing::RunProgram({PICVAULT_CLI, "--viewer", server.host(), account},
                          {{testing::kConfigHome, testing::kNowhere}}, folder.path().string());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(testing::Lines(run.out, "\n").size(), 2u);
  EXPECT_TRUE(FileExists(JoinPath(folder.path().string(), account + ".txt")));
}

// The hourly task as the Task Scheduler keeps it: every hour from the next full hour, a start
// missed made up, the user's own rights while logged on, picvault-task with the check's
// arguments.
TEST(WindowsTask, TheDefinitionIsTheTimersInTheTaskSchedulersTerms) {
  const QDateTime now(QDate(2027, 1, 2), QTime(17, 25, 3));
  const QString xml = UpdateTaskDefinition(R"(C:\Programs\Pic & vault\picvault-task.exe)", now);
  std::map<QString, QString> values;
  QXmlStreamReader reader(xml);
  QString element;
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement()) element = reader.name().toString();
    if (reader.isCharacters() && !reader.isWhitespace()) values[element] = reader.text().toString();
  }
  ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString();
  EXPECT_EQ(values["StartBoundary"], "2027-01-02T18:00:00");
  EXPECT_EQ(values["Interval"], "PT1H");
  EXPECT_EQ(values["RandomDelay"], "PT10M");
  EXPECT_EQ(values["StartWhenAvailable"], "true");
  EXPECT_EQ(values["LogonType"], "InteractiveToken");
  EXPECT_EQ(values["RunLevel"], "LeastPrivilege");
  EXPECT_EQ(values["MultipleInstancesPolicy"], "IgnoreNew");
  EXPECT_EQ(values["Command"], R"(C:\Programs\Pic & vault\picvault-task.exe)");
  EXPECT_EQ(values["Arguments"], "--update-followed --notify");
  EXPECT_EQ(UpdateTaskName("alice"), "Picvault update (alice)");
}

// picvault-task runs picvault-cli with its own arguments and ends as it did.
TEST(WindowsTask, TheLauncherEndsAsTheCheckDid) {
  const std::string cli = PICVAULT_CLI;
  const std::string launcher = cli.substr(0, cli.rfind('/') + 1) + "picvault-task.exe";
  EXPECT_EQ(testing::RunProgram({launcher, "--version"}, {}, "").exit_code, 0);
  EXPECT_EQ(testing::RunProgram({launcher, "--no-such-option"}, {}, "").exit_code, 2);
}

// With no notification area (no desktop), the notification is one line saying so.
TEST(WindowsNotification, WithoutANotificationAreaItSaysSo) {
  const auto why = Notify({"2 new photos", "New in bob (2)."});
  if (why) {
    EXPECT_EQ(*why, "no notification area to show the notification in");
  }
}

}  // namespace
}  // namespace picvault
