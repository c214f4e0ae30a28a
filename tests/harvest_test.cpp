#include <gtest/gtest.h>

#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <condition_variable>
#include <csignal>
#include <mutex>

#include <QLineEdit>
#include <QProgressBar>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/form1.h"
#include "harvest/harvest_state.h"
#include "store/fs_path.h"
#include "store/program_folder.h"
#include "tests/qt_printing.h"
#include "tests/qt_wait.h"
#include "tests/test_support.h"
#include "tests/window_fixture.h"
#include "toolkit/controls.h"
#include "toolkit/tthread.h"

namespace picvault {
namespace {

using testing::FullSizeAddresses;
using testing::Gallery;
using testing::LoopbackServer;
using testing::PagePrefix;
using testing::ReadFile;
using testing::TempFolder;
using V = std::vector<std::string>;
using testing::GalleryPage;
using testing::Joined;
using testing::kConfigHome;
using testing::kNowhere;
using testing::SetEnv;

// The addresses of the pages `from`..`to` of an account, as ServeGalleries serves them.
V Addresses(const std::string& account, const std::vector<int>& photos, int from, int to) {
  V all;
  for (int page = from; page <= to; ++page) {
    const V some = FullSizeAddresses(PagePrefix(account, page), photos[page - 1]);
    all.insert(all.end(), some.begin(), some.end());
  }
  return all;
}

class HarvestTest : public testing::WithWindow<::testing::Test> {
 protected:
  void Serve(Gallery gallery) {
    testing::ServeGalleries(server_, std::move(gallery));
    server_.Start();
    SetEnv("PICVAULT_VIEWER_HOST", server_.host().c_str());
  }

  void Download(const QString& name) {
    form_->Edit1->setText(name);
    form_->Image2Click(form_->Image2);
  }

  V Listed() const { return form_->ListBox1->Lines(); }
  QString Status() const { return form_->StatusBar1->PanelText(0); }
  std::string File(const std::string& name) const {
    return ReadFile(folder_.path() / FsPath(name));
  }

  LoopbackServer server_;
};

TEST_F(HarvestTest, MultiPageChainListsCountsAndSavesEveryPhoto) {
  const std::vector<int> photos{4, 5, 3};
  Serve({{{"bob", photos}}, {}});
  Download("  bob  ");
  EXPECT_TRUE(form_->Image2->isHidden());
  EXPECT_FALSE(form_->PB1->isHidden());
  ASSERT_TRUE(WaitIdle());

  const V expected = Addresses("bob", photos, 1, 3);
  EXPECT_EQ(Listed(), expected);
  EXPECT_EQ(ResultCount, 12);
  EXPECT_EQ(Status(), "Result : 12");
  EXPECT_EQ(File("bob.txt"), Joined(expected));
  EXPECT_FALSE(form_->Image2->isHidden());
  // The trimmed name is used for the first page and, unlike a raw field, for the next pages.
  EXPECT_EQ(server_.Requests(),
            (V{"/n/bob?vm=grid", "/n/bob/?npk=2&vm=grid", "/n/bob/?npk=3&vm=grid"}));
  // Progress reached the bar, and the last page was fetched whole.
  EXPECT_GT(form_->PB1->maximum(), 0);
  EXPECT_EQ(form_->PB1->value(), form_->PB1->maximum());
  EXPECT_EQ(PageUrl, "");
  EXPECT_EQ(folder_.FileNames(), (V{"InstaTemp.tmp", "bob.txt"}));
  EXPECT_EQ(server_.Connections(), 1u);
}

TEST_F(HarvestTest, BlankNameDoesNothing) {
  Serve({{{"bob", {1}}}, {}});
  for (const char* blank : {"", "   ", "\t"}) {
    Download(blank);
    EXPECT_FALSE(form_->Image2->isHidden());
    EXPECT_TRUE(form_->PB1->isHidden());
  }
  EXPECT_EQ(TThread::LiveCount(), 0);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(HarvestTest, PodAfterDownloadKeepsTheListAndCountsAgain) {
  const std::vector<int> bob{30};
  const std::vector<int> pod{2, 1};
  Serve({{{"bob", bob}, {"photooftheday", pod}}, {}});
  Download("bob");
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(Listed().size(), 30u);

  form_->PHOTOOFTHEDAY1Click(form_->PHOTOOFTHEDAY1);
  EXPECT_EQ(form_->Edit1->text(), "photooftheday");
  ASSERT_TRUE(WaitIdle());
  V expected = Addresses("bob", bob, 1, 1);
  const V more = Addresses("photooftheday", pod, 1, 2);
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(Listed(), expected);
  EXPECT_EQ(Status(), "Result : 3");
  EXPECT_EQ(File("photooftheday.txt"), Joined(expected));
  EXPECT_EQ(File("bob.txt"), Joined(Addresses("bob", bob, 1, 1)));
}

TEST_F(HarvestTest, PopularFollowsItsPagesInTheUserGalleryForm) {
  const std::vector<int> popular{2, 2};
  Serve({{{"popular", popular}}, {}});
  form_->POPULAR1Click(form_->POPULAR1);
  EXPECT_EQ(form_->Edit1->text(), "popular");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(server_.Requests(), (V{"/popular?vm=grid", "/n/popular/?npk=2&vm=grid"}));
  EXPECT_EQ(File("popular.txt"), Joined(Addresses("popular", popular, 1, 2)));
}

TEST_F(HarvestTest, FailedThirdPageShowsDownloadErrorAndKeepsTheFile) {
  const std::vector<int> photos{4, 4, 4};
  Serve({{{"bob", photos}}, {{{"bob", 3}, 500}}});
  Download("bob");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Listed(), V{"Download Error."});
  EXPECT_EQ(Status(), "Result : 8");
  EXPECT_EQ(File("bob.txt"), Joined(Addresses("bob", photos, 1, 2)));
  EXPECT_FALSE(form_->Image2->isHidden());
}

TEST_F(HarvestTest, NameThatIsNoFileNameEndsTheRunWithItsMessage) {
  Serve({{{"a|b", {3, 3}}, {"..", {3}}}, {}});
  Download("a|b");
  ASSERT_TRUE(WaitIdle());
  // The page is written before it is listed: the write fails, nothing of it is listed, and the
  // chain ends.
  EXPECT_EQ(Listed(), V{});
  EXPECT_EQ(Status(), "Cannot create file \"a|b.txt\": not a valid file name");
  EXPECT_FALSE(form_->Image2->isHidden());

  Download("..");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Status(), "Cannot create file \"...txt\": not a valid file name");
  EXPECT_EQ(folder_.FileNames(), V{"InstaTemp.tmp"});
  EXPECT_FALSE(std::filesystem::exists(folder_.path().parent_path() / "..txt"));
}

TEST_F(HarvestTest, HostileAccountNamesGiveAFileInTheFolderOrAMessage) {
  Serve({{}, {}, {}, {1}});
  struct NameCase {
    std::string name;
    const char* file;  // the result file, or null when the run must end with a message
  };
  const NameCase cases[] = {
      {"j\xC3\xB6rg", "j\xC3\xB6rg.txt"},
      {"a\\b", nullptr},
      {"a:b", nullptr},
      {"a*b", nullptr},
      {"a?b", nullptr},
      {"a\x01"
       "b",
       nullptr},
      {"..", nullptr},
      {"../escape", nullptr},
      {"a/b", nullptr},
      {std::string(10000, 'x'), nullptr},
  };
  const auto outside = folder_.path().parent_path();
  for (const auto& c : cases) {
    form_->StatusBar1->SetPanelText(0, "");
    Download(QString::fromStdString(c.name));
    ASSERT_TRUE(WaitIdle()) << c.name;
    if (c.file != nullptr) {
      EXPECT_EQ(File(c.file), Joined(Listed())) << c.name;
    } else {
      // Either the viewer refused the name or the file could not be made: both say so.
      const QString status = Status();
      const bool refused = Listed() == V{"Download Error."};
      EXPECT_TRUE(refused || status.startsWith("Cannot create file"))
          << c.name.substr(0, 40) << ": " << status.toStdString();
    }
  }
  V expected{"InstaTemp.tmp", "j\xC3\xB6rg.txt"};
  EXPECT_EQ(folder_.FileNames(), expected);
  EXPECT_FALSE(std::filesystem::exists(outside / "escape.txt"));
  EXPECT_FALSE(std::filesystem::exists(outside / "..txt"));
}

TEST_F(HarvestTest, PodWhileADownloadRunsEndsBothChains) {
  const std::vector<int> bob(20, 5);
  const std::vector<int> pod(20, 4);
  Serve({{{"bob", bob}, {"photooftheday", pod}}, {}});
  Download("bob");
  form_->PHOTOOFTHEDAY1Click(form_->PHOTOOFTHEDAY1);
  ASSERT_TRUE(WaitIdle());
  // The chains share the name field, so the first one goes on in the other's gallery; every
  // page either one fetched is listed, and the list and the file agree.
  const V listed = Listed();
  const V bob_first = Addresses("bob", bob, 1, 1);
  const V pod_first = Addresses("photooftheday", pod, 1, 1);
  for (const auto& address : bob_first)
    EXPECT_NE(std::find(listed.begin(), listed.end(), address), listed.end());
  for (const auto& address : pod_first)
    EXPECT_NE(std::find(listed.begin(), listed.end(), address), listed.end());
  EXPECT_EQ(File("photooftheday.txt"), Joined(listed));
  // One a chain, handed from page to page; and one more for each read-ahead called off while
  // its page travelled: the first chain's, which guessed the name the field had before Pod
  // changed it, and, when it was still under way, that of the chain which ended on a page the
  // other had fetched.
  EXPECT_LE(server_.Connections(), 4u);
}

// Makes a file or folder impossible to change, for root too (which file modes do not stop),
// until the object goes. Says false when this file system or user cannot do that.
class Unchangeable {
 public:
  explicit Unchangeable(const std::filesystem::path& path) : path_(path) { done_ = Set(true); }
  ~Unchangeable() {
    if (done_) Set(false);
  }
  bool done() const { return done_; }

 private:
  bool Set(bool on) {
#ifdef _WIN32
    // Windows keeps even the owner out only with an access list, which Wine does not enforce.
    static_cast<void>(on);
    return false;
#else
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
#endif
  }
  std::filesystem::path path_;
  bool done_ = false;
};

TEST_F(HarvestTest, FolderOrResultFileThatCannotBeWritten) {
  Serve({{{"bob", {3}}}, {}});
  {
    const Unchangeable folder(folder_.path());
    if (!folder.done()) GTEST_SKIP() << "cannot make a folder unchangeable here";
    Download("bob");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Listed(), V{"Download Error."});  // the page could not be kept
  }
  testing::WriteFile(folder_.path() / "bob.txt", "kept\r\n");
  {
    const Unchangeable result(folder_.path() / "bob.txt");
    Download("bob");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Listed(), V{});  // the save fails, and nothing of the page is listed
    EXPECT_TRUE(Status().startsWith("Cannot create file")) << Status().toStdString();
    EXPECT_FALSE(form_->Image2->isHidden());
  }
  EXPECT_EQ(File("bob.txt"), "kept\r\n");
  EXPECT_EQ(folder_.FileNames(), (V{"InstaTemp.tmp", "bob.txt"}));
}

// At every moment the result file holds every address the list shows: a page whose write fails
// is not listed at all.
TEST_F(HarvestTest, PageWhoseWriteFailsIsNotListed) {
  std::mutex mutex;
  std::condition_variable go;
  bool released = false;
  testing::FaultServer viewer([&](int fd, const std::string& path) {
    if (path == "/n/bob?vm=grid") {
      testing::FaultServer::SendResponse(fd, 200, GalleryPage(PagePrefix("bob", 1), 3, "npk=2"));
      return;
    }
    std::unique_lock lock(mutex);
    go.wait(lock, [&] { return released; });
    testing::FaultServer::SendResponse(fd, 200, GalleryPage(PagePrefix("bob", 2), 4, ""));
  });
  SetEnv("PICVAULT_VIEWER_HOST", viewer.host().c_str());
  Download("bob");
  ASSERT_TRUE(WaitUntil([&] { return Listed().size() == 3; }, 10000));
  const Unchangeable result(folder_.path() / "bob.txt");
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  go.notify_all();
  if (!result.done()) GTEST_SKIP() << "cannot make a file unchangeable here";
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Listed(), FullSizeAddresses(PagePrefix("bob", 1), 3));
  EXPECT_EQ(File("bob.txt"), Joined(FullSizeAddresses(PagePrefix("bob", 1), 3)));
  EXPECT_TRUE(Status().startsWith("Cannot write file")) << Status().toStdString();
}

TEST_F(HarvestTest, HundredMegabytePageIsHarvested) {
  constexpr std::size_t kPage = 100u << 20;
  const std::size_t page_size = testing::ServeBigPage(server_, "big", kPage, 1000);
  server_.Start();
  SetEnv("PICVAULT_VIEWER_HOST", server_.host().c_str());
  Download("big");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Listed(), FullSizeAddresses(PagePrefix("big", 1), 1000));
  EXPECT_EQ(form_->PB1->maximum(), static_cast<int>(page_size));
}

TEST_F(HarvestTest, LinkBackToAFetchedPageEndsTheChain) {
  const std::vector<int> photos{2, 2, 2};
  Serve({{{"bob", photos}}, {}, {{"bob", 2}}});
  Download("bob");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Listed(), Addresses("bob", photos, 1, 3));
  EXPECT_EQ(server_.Requests().size(), 3u) << ::testing::PrintToString(server_.Requests());
}

TEST_F(HarvestTest, MissingPageFileEndsTheRunWithAMessage) {
  form_->Image2->hide();
  form_->PB1->show();
  form_->PageDownloaded();
  EXPECT_FALSE(form_->Image2->isHidden());
  EXPECT_TRUE(form_->PB1->isHidden());
  EXPECT_TRUE(Status().contains("InstaTemp.tmp")) << Status().toStdString();
}

// One harvest per result file: while a headless harvester writes bob.txt in the window's folder,
// the window starts nothing for bob and says who holds it.
TEST_F(HarvestTest, ResultFileAnotherHarvestWritesStartsNothing) {
  testing::HoldingGallery holding;
  testing::ChildProcess cli({PICVAULT_CLI, "--viewer", holding.host(), "bob"},
                            {{kConfigHome, kNowhere}}, folder_.path().string());
  cli.CloseStdin();
  ASSERT_TRUE(WaitUntil([&] { return testing::Lines(cli.Stdout(), "\n").size() == 3; }, 10000));
  Serve({{{"bob", {2}}}, {}});
  form_->ListBox1->Add("kept");
  Download("bob");
  EXPECT_EQ(Status().toStdString(), "bob.txt is being written by another harvest (process " +
                                        std::to_string(cli.pid()) + ")");
  EXPECT_FALSE(form_->Image2->isHidden());
  EXPECT_EQ(Listed(), V{"kept"});
  EXPECT_TRUE(server_.Requests().empty());
  cli.Signal(testing::kStopSignal);
  ASSERT_TRUE(cli.WaitExit(std::chrono::seconds(5)));
  // Once it has ended, the window harvests bob.
  Download("bob");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Listed(), FullSizeAddresses(PagePrefix("bob", 1), 2));
}

}  // namespace
}  // namespace picvault
