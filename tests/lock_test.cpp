// One harvest per result file, whoever runs it: the headless harvester against itself, against
// a harvester that was killed, and windows started from one folder.

#include <gtest/gtest.h>
#include <csignal>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"

namespace picvault {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::FullSizeAddresses;
using testing::GalleryPage;
using testing::Joined;
using testing::Lines;
using testing::PagePrefix;
using testing::ReadFile;
using testing::TempFolder;
using V = std::vector<std::string>;
using testing::kConfigHome;
using testing::kNowhere;

namespace fs = std::filesystem;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class LockTest : public ::testing::Test {
 protected:
  std::unique_ptr<ChildProcess> Cli(const std::string& host, const std::string& account) {
    auto cli = std::make_unique<ChildProcess>(
        V{PICVAULT_CLI, "--viewer", host, account},
        std::map<std::string, std::string>{{kConfigHome, kNowhere}}, folder_.path().string());
    cli->CloseStdin();
    return cli;
  }
  // A harvester of bob that holds on at page 2, its first page saved.
  std::unique_ptr<ChildProcess> HoldingCli(const testing::HoldingGallery& viewer) {
    auto cli = Cli(viewer.host(), "bob");
    EXPECT_TRUE(WaitFor([&] { return Lines(cli->Stdout(), "\n").size() == 3; }));
    return cli;
  }
  static int ExitCode(ChildProcess& child) {
    const auto status = child.WaitExit(30s);
    return status.value_or(-1);
  }

  TempFolder folder_;
};

TEST_F(LockTest, SecondHarvestOfAResultFileRefusesAtOnce) {
  testing::HoldingGallery viewer;
  const auto first = HoldingCli(viewer);
  testing::FaultyGallery other("bob", 2, 2, {});
  const auto second = Cli(other.host(), "bob");
  EXPECT_EQ(ExitCode(*second), 1) << second->Stderr();
  EXPECT_EQ(Lines(second->Stderr(), "\n").back(),
            "picvault-cli: 0 pages fetched, 0 addresses found; bob.txt is being written by "
            "another harvest (process " +
                std::to_string(first->pid()) + ")");
  EXPECT_TRUE(other.Requests(1).empty());  // nothing was asked for
  EXPECT_EQ(ReadFile(folder_.path() / "bob.txt"),
            Joined(FullSizeAddresses(PagePrefix("bob", 1), 3)));

  // The first one ends as it was going to: what it saved is whole, and the lock goes with it.
  first->Signal(testing::kStopSignal);
  EXPECT_EQ(ExitCode(*first), testing::kStoppedStatus);
  EXPECT_FALSE(fs::exists(folder_.path() / "bob.txt.lock"));
  EXPECT_EQ(ExitCode(*Cli(other.host(), "bob")), 0);
}

TEST_F(LockTest, LockOfAProcessThatDiedDoesNotBlock) {
  testing::HoldingGallery viewer;
  const auto killed = HoldingCli(viewer);
  killed->Signal(SIGKILL);
  killed->WaitExit(5s);
  ASSERT_TRUE(fs::exists(folder_.path() / "bob.txt.lock"));  // left behind, held by nobody
  testing::FaultyGallery gallery("bob", 2, 2, {});
  const auto next = Cli(gallery.host(), "bob");
  EXPECT_EQ(ExitCode(*next), 0) << next->Stderr();
  EXPECT_EQ(ReadFile(folder_.path() / "bob.txt"), Joined(gallery.AllAddresses()));
  EXPECT_FALSE(fs::exists(folder_.path() / "bob.txt.lock"));
}

// Two windows from one folder, each harvesting at once: each fetches into a page file of its
// own and writes its own exact list.
TEST_F(LockTest, TwoWindowsFromOneFolderHarvestAtOnce) {
  testing::LoopbackServer viewer;
  viewer.server().Get(R"(/n/([a-z]+)/?)", [](const httplib::Request& req, httplib::Response& res) {
    const std::string account = req.matches[1];
    const int page = req.has_param("npk") ? std::stoi(req.get_param_value("npk")) : 1;
    std::this_thread::sleep_for(20ms);  // slow enough for the two to overlap
    res.set_content(GalleryPage(PagePrefix(account, page), 4,
                                page < 15 ? "npk=" + std::to_string(page + 1) : ""),
                    "text/html");
  });
  viewer.Start();
  const std::map<std::string, std::string> env{{"PICVAULT_FOLDER", folder_.path().string()},
                                               {"PICVAULT_VIEWER_HOST", viewer.host()},
                                               {"QT_QPA_PLATFORM", "offscreen"},
                                               {kConfigHome, kNowhere}};
  ChildProcess ann({PICVAULT_EXIT_PROBE}, env), bob({PICVAULT_EXIT_PROBE}, env);
  ann.WriteStdin("download ann\n");
  bob.WriteStdin("download bob\n");
  std::map<std::string, V> expected;
  for (const std::string account : {"ann", "bob"}) {
    for (int page = 1; page <= 15; ++page) {
      for (auto& a : FullSizeAddresses(PagePrefix(account, page), 4)) {
        expected[account].push_back(a);
      }
    }
  }
  // Both page files exist while both harvest.
  EXPECT_TRUE(WaitFor([&] {
    return fs::exists(folder_.path() / "InstaTemp.tmp") &&
           fs::exists(folder_.path() / "InstaTemp-2.tmp");
  }));
  for (const auto& [account, addresses] : expected) {
    const fs::path file = folder_.path() / (account + ".txt");
    EXPECT_TRUE(WaitFor([&] { return fs::exists(file) && ReadFile(file) == Joined(addresses); }))
        << account;
  }
  ann.WriteStdin("exit\n");
  bob.WriteStdin("exit\n");
  EXPECT_EQ(ExitCode(ann), 0);
  EXPECT_EQ(ExitCode(bob), 0);
}

}  // namespace
}  // namespace picvault
