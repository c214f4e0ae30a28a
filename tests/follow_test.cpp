// Followed accounts through picvault-cli: following, checks that take only what is new, the
// commands that read the library, back-off, a file another harvest holds, a run cut off with
// kill -9, two runs at once, a library that cannot be used, photos saved by checks, and the
// desktop notification on a session bus of the test's own.

#include <gtest/gtest.h>
#include <csignal>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "library/library.h"
#include "store/file_lock.h"
#include "store/result_file.h"
#include "store/system.h"
#include "tests/postgres_cluster.h"
#include "tests/test_support.h"

namespace picvault {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::GrowingViewer;
using testing::Lines;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;
using V = std::vector<std::string>;
using testing::kConfigHome;
using testing::kNowhere;

class FollowTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Env() const {
    return {{"PICVAULT_RETRY_BASE_MS", "10"},
            {"PICVAULT_RETRIES", "0"},
            {kConfigHome, kNowhere},
            {"PICVAULT_LIBRARY", library_},
            {"PICVAULT_VIEWER_HOST", viewer_.host()}};
  }
  testing::ProgramRun Cli(V args, std::map<std::string, std::string> extra = {}) {
    args.insert(args.begin(), PICVAULT_CLI);
    auto env = Env();
    for (auto& [key, value] : extra) env[key] = value;
    return testing::RunProgram(args, env, folder_.path().string());
  }
  std::unique_ptr<ChildProcess> Start(V args) {
    args.insert(args.begin(), PICVAULT_CLI);
    return std::make_unique<ChildProcess>(args, Env(), folder_.path().string());
  }
  V File(const std::string& account) const {
    return Lines(ReadFile(folder_.path() / (account + ".txt")), "\r\n");
  }
  nlohmann::json Following(const std::string& library = {}) {
    const auto run = library.empty() ? Cli({"--following", "--jsonl"})
                                     : Cli({"--following", "--jsonl", "--library", library});
    nlohmann::json all = nlohmann::json::object();
    for (const auto& line : Lines(run.out, "\n")) {
      const auto record = nlohmann::json::parse(line);
      all[record["account"].get<std::string>()] = record;
    }
    return all;
  }

  GrowingViewer viewer_{3, 10};
  TempFolder folder_;
  const std::string library_ = folder_.slash() + "library.sqlite";
};

TEST_F(FollowTest, ChecksTakeTheGalleryThenOnlyWhatIsNew) {
  ASSERT_EQ(Cli({"--follow", "bob"}).exit_code, 0);
  const auto carol = Cli({"--follow", "carol", "--every", "6h", "--output-dir", "sub"});
  ASSERT_EQ(carol.exit_code, 0) << carol.err;
  EXPECT_EQ(carol.out, "following carol, checked every 6h, into " + folder_.slash() +
                           JoinPath("sub", "carol.txt") + "\n");
  auto following = Following();
  EXPECT_EQ(following["bob"]["checked"], nullptr);
  EXPECT_EQ(following["carol"]["addresses"], 0);

  // The first check takes each gallery whole.
  auto run = Cli({"--update-followed"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(File("bob"), viewer_.Addresses("bob"));
  EXPECT_EQ(Lines(ReadFile(folder_.path() / "sub/carol.txt"), "\r\n"), viewer_.Addresses("carol"));
  EXPECT_EQ(viewer_.PageRequests("bob"), 3);
  following = Following();
  EXPECT_EQ(following["bob"]["addresses"], 30);
  EXPECT_EQ(following["bob"]["new"], 30);
  EXPECT_EQ(following["bob"]["ended"], "complete");

  // Not due: nothing is asked for. Due or not (--all): one request each, nothing new.
  EXPECT_EQ(Cli({"--update-followed"}).exit_code, 0);
  EXPECT_EQ(viewer_.PageRequests("bob"), 3);
  EXPECT_EQ(Cli({"--update-followed", "--all"}).exit_code, 0);
  EXPECT_EQ(viewer_.PageRequests("bob"), 4);
  EXPECT_EQ(viewer_.PageRequests("carol"), 4);
  EXPECT_EQ(Following()["bob"]["new"], 0);

  // The galleries grew: only the new photos are asked for and put first.
  viewer_.Grow(4);
  run = Cli({"--update-followed", "--all"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const V now = viewer_.Addresses("bob");
  EXPECT_EQ(File("bob"), now);
  V printed;
  for (int i = 0; i < 4; ++i) printed.push_back("bob\t" + now[i]);
  V bob_lines;
  for (const auto& line : Lines(run.out, "\n")) {
    if (line.starts_with("bob\t")) bob_lines.push_back(line);
  }
  EXPECT_EQ(bob_lines, printed);
  EXPECT_EQ(viewer_.PageRequests("bob"), 5);
  following = Following();
  EXPECT_EQ(following["bob"]["new"], 4);
  EXPECT_EQ(following["bob"]["addresses"], 34);
  EXPECT_EQ(following["bob"]["ended"], "saved");

  EXPECT_EQ(Lines(Cli({"--new", "bob"}).out, "\n"), V(now.begin(), now.begin() + 4));
  const V history = Lines(Cli({"--history", "bob"}).out, "\n");
  ASSERT_EQ(history.size(), 3u);
  EXPECT_NE(history[0].find("1 page, 14 addresses, 4 new; saved"), std::string::npos) << history[0];
  EXPECT_NE(history[0].find("  cli  on " + MachineName() + "  "), std::string::npos) << history[0];
  EXPECT_NE(history[2].find("3 pages, 30 addresses, 30 new; complete"), std::string::npos)
      << history[2];
  // Everything found new since the first check: this run's, then the first's.
  EXPECT_EQ(Lines(Cli({"--new", "bob", "--since", "2000-01-01"}).out, "\n").size(), 34u);

  ASSERT_EQ(Cli({"--unfollow", "carol"}).exit_code, 0);
  EXPECT_FALSE(Following().contains("carol"));
  EXPECT_EQ(Lines(Cli({"--history", "carol"}).out, "\n").size(), 3u);  // it stays
}

// Accounts followed on different viewers, checked in one run: each on its own, also when the
// run's accounts share set-ups.
TEST_F(FollowTest, EachAccountIsCheckedOnTheViewerItWasFollowedOn) {
  GrowingViewer other(1, 5);
  for (const V& follow : {V{"--follow", "bob"}, V{"--follow", "ann", "--viewer", other.host()},
                          V{"--follow", "cy"}}) {
    ASSERT_EQ(Cli(follow).exit_code, 0);
  }
  const auto run = Cli({"--update-followed", "--jobs", "1"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(File("ann"), other.Addresses("ann"));
  EXPECT_EQ(File("bob"), viewer_.Addresses("bob"));
  EXPECT_EQ(File("cy"), viewer_.Addresses("cy"));
  EXPECT_EQ(viewer_.PageRequests("ann"), 0);
  EXPECT_EQ(other.PageRequests("bob") + other.PageRequests("cy"), 0);
}

// An account followed with a photo folder has its photos saved by its checks; one without has
// none.
TEST_F(FollowTest, ChecksSaveThePhotosOfThoseFollowedWithAFolder) {
  ASSERT_EQ(Cli({"--follow", "bob", "--photos", "p"}).exit_code, 0);
  ASSERT_EQ(Cli({"--follow", "carol"}).exit_code, 0);
  const auto run = Cli({"--update-followed"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  int saved = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path() / "p" / "bob")) {
    saved += entry.path().extension() == ".jpg" ? 1 : 0;
  }
  EXPECT_EQ(saved, 30);
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "p" / "carol"));
}

TEST_F(FollowTest, BadPeriodsAndUnknownAccountsAreUsageErrors) {
  ASSERT_EQ(Cli({"--follow", "bob"}).exit_code, 0);
  struct Row {
    V args;
    std::string said;
  };
  const Row rows[] = {
      {{"--follow", "bob", "--every", "5x"}, "--every: \"5x\" is not a period"},
      {{"--follow", "bob", "--every", "0m"}, "--every: \"0m\" is not a period"},
      {{"--every", "1d"}, "--every requires --follow"},
      {{"--unfollow", "zed"}, "zed is not followed"},
      {{"--new", "zed"}, "zed is not in the library"},
      {{"--history", "zed"}, "zed is not in the library"},
      {{"--new", "bob", "--since", "yesterday"}, "--since: \"yesterday\" is not a date"},
      {{"--following", "bob"}, "the library's commands take no other gallery"},
  };
  for (const Row& row : rows) {
    const auto run = Cli(row.args);
    EXPECT_EQ(run.exit_code, 2) << row.args[0];
    EXPECT_NE(Lines(run.err, "\n").front().find(row.said), std::string::npos) << run.err;
  }
}

TEST_F(FollowTest, AFailingAccountIsCheckedLessOftenAndNeedsAttention) {
  ASSERT_EQ(Cli({"--follow", "bob"}).exit_code, 0);
  viewer_.Fail("bob");
  auto run = Cli({"--update-followed"});
  EXPECT_EQ(run.exit_code, 1);
  auto bob = Following()["bob"];
  EXPECT_EQ(bob["ended"], "failed");
  EXPECT_EQ(bob["message"], "page 1 failed: HTTP 404");
  const auto checked = ParseIsoTime(bob["checked"].get<std::string>());
  EXPECT_EQ(ParseIsoTime(bob["next"].get<std::string>()), *checked + 2 * 86400);
  EXPECT_NE(Cli({"--following"}).out.find("(needs attention)"), std::string::npos);
  // Not due for two days: not asked for.
  const int asked = viewer_.PageRequests("bob");
  run = Cli({"--update-followed"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(viewer_.PageRequests("bob"), asked);
  viewer_.Fail("bob", false);
  EXPECT_EQ(Cli({"--update-followed", "--all"}).exit_code, 0);
  bob = Following()["bob"];
  EXPECT_EQ(bob["ended"], "complete");
  EXPECT_EQ(bob["message"], nullptr);
  EXPECT_EQ(Cli({"--following"}).out.find("(needs attention)"), std::string::npos);
}

TEST_F(FollowTest, AnAccountAnotherHarvestHoldsIsSkipped) {
  ASSERT_EQ(Cli({"--follow", "bob"}).exit_code, 0);
  ASSERT_EQ(Cli({"--follow", "carol"}).exit_code, 0);
  const std::string bob = folder_.slash() + "bob.txt";
  const auto lock = FileLock::TryTake(ResultLockPath(bob), nullptr, bob);
  ASSERT_TRUE(lock.has_value());
  const auto run = Cli({"--update-followed"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("bob: skipped: "), std::string::npos) << run.err;
  EXPECT_EQ(viewer_.PageRequests("bob"), 0);
  EXPECT_EQ(File("carol"), viewer_.Addresses("carol"));
  EXPECT_EQ(Following()["bob"]["checked"], nullptr);  // still due
}

// kill -9 in the middle of a first check: the library opens and holds the run that did not
// end, the result file holds whole lines, and the next check goes on from where the library
// says, so that the file ends up the whole gallery, once.
TEST_F(FollowTest, AFirstCheckCutOffGoesOnWhereItWas) {
  GrowingViewer big(60, 10);
  big.SetDelay(20ms);
  auto env = Env();
  const auto cli = [&](V args) {
    args.insert(args.begin(), PICVAULT_CLI);
    env["PICVAULT_VIEWER_HOST"] = big.host();
    return testing::RunProgram(args, env, folder_.path().string());
  };
  ASSERT_EQ(cli({"--follow", "bob"}).exit_code, 0);
  env["PICVAULT_VIEWER_HOST"] = big.host();
  ChildProcess first({PICVAULT_CLI, "--update-followed"}, env, folder_.path().string());
  // Until the library says the harvest got past page 10.
  const auto noted = [&] {
    try {
      const auto bob = Library(library_).FindFollowed("bob");
      return bob && bob->backlog && bob->backlog->page > 10;
    } catch (const ELibraryError&) {
      return false;
    }
  };
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (!noted() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(noted());
  first.Signal(SIGKILL);
  ASSERT_TRUE(first.WaitExit(10s).has_value());

  {
    Library library(library_);
    const auto history = library.History("bob");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_FALSE(history[0].ended.has_value());  // cut off
  }
  const std::string text = ReadFile(folder_.path() / "bob.txt");
  EXPECT_TRUE(text.empty() || text.ends_with("\r\n"));
  const int first_pages = big.FirstPageRequests("bob");

  const auto second = cli({"--update-followed"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(File("bob"), big.Addresses("bob")) << second.err;
  EXPECT_EQ(big.FirstPageRequests("bob"), first_pages);  // not begun again
  const auto bob = Library(library_).FindFollowed("bob");
  EXPECT_FALSE(bob->backlog.has_value());
  EXPECT_EQ(bob->photos, 600);
}

// A library copied into PostgreSQL and back: the same accounts, checks and history; a target
// that is not empty is refused; runs recorded in the copy follow on from those copied.
TEST_F(FollowTest, ALibraryCopiedIntoPostgreSQLAndBack) {
  if (const auto why = testing::NoPostgres()) GTEST_SKIP() << *why;
  ASSERT_EQ(Cli({"--follow", "bob"}).exit_code, 0);
  ASSERT_EQ(Cli({"--follow", "carol", "--every", "6h"}).exit_code, 0);
  ASSERT_EQ(Cli({"--update-followed"}).exit_code, 0);
  viewer_.Grow(2);
  ASSERT_EQ(Cli({"--update-followed", "--all"}).exit_code, 0);

  const std::string shared = testing::NewPostgresDatabase();
  const auto copy = Cli({"--library-copy", library_, shared});
  ASSERT_EQ(copy.exit_code, 0) << copy.err;
  EXPECT_EQ(copy.out, "copied 2 followed accounts and 4 runs from " + library_ + " into " +
                          WithoutPassword(shared) + "\n");
  EXPECT_EQ(copy.out.find(shared.substr(shared.find(':', 13) + 1, 24)), std::string::npos);
  EXPECT_EQ(Following(shared), Following());
  EXPECT_EQ(Cli({"--history", "bob", "--library", shared}).out, Cli({"--history", "bob"}).out);

  const auto again = Cli({"--library-copy", library_, shared});
  EXPECT_EQ(again.exit_code, 2);
  EXPECT_EQ(again.err, "picvault-cli: " + WithoutPassword(shared) +
                           " is not empty: the copy goes only into a new library\n");

  const std::string back = folder_.slash() + "back.sqlite";
  ASSERT_EQ(Cli({"--library-copy", shared, back}).exit_code, 0);
  EXPECT_EQ(Following(back), Following());
  viewer_.Grow(1);
  const auto checked = Cli({"--update-followed", "--all", "--library", shared});
  ASSERT_EQ(checked.exit_code, 0) << checked.err;
  EXPECT_EQ(Lines(Cli({"--history", "bob", "--library", shared}).out, "\n").size(), 3u);
  EXPECT_EQ(Following(shared)["bob"]["new"], 1);
}

// Four machines sharing a PostgreSQL library check its due accounts at once, each account on
// one of them; one killed mid-run leaves its accounts leased until the leases run out, and then
// the next check takes them and goes on where they got to: every result file whole and exact.
TEST_F(FollowTest, FourMachinesShareTheChecksAndOneKilledLosesNothing) {
  if (const auto why = testing::NoPostgres()) GTEST_SKIP() << *why;
  const std::string shared = testing::NewPostgresDatabase();
  GrowingViewer slow(4, 10);
  const std::map<std::string, std::string> on_shared{
      {"PICVAULT_LIBRARY", shared}, {"PICVAULT_VIEWER_HOST", slow.host()}, {"PICVAULT_LEASE", "5"}};
  V accounts;
  for (int i = 0; i < 16; ++i) {
    accounts.push_back("a" + std::to_string(10 + i));
    ASSERT_EQ(Cli({"--follow", accounts.back()}, on_shared).exit_code, 0);
  }
  slow.SetDelay(40ms);
  auto env = Env();
  for (const auto& [key, value] : on_shared) env[key] = value;
  std::vector<std::unique_ptr<ChildProcess>> machines;
  for (int m = 1; m <= 4; ++m) {
    env["PICVAULT_MACHINE"] = "m" + std::to_string(m);
    machines.push_back(std::make_unique<ChildProcess>(
        V{PICVAULT_CLI, "--update-followed", "--jobs", "2"}, env, folder_.path().string()));
  }
  // m1 is killed once it holds a lease.
  const auto holds = [&] {
    try {
      for (const auto& holder : Library(shared).LeaseHolders(Now())) {
        if (holder.starts_with("m1 (")) return true;
      }
    } catch (const ELibraryError&) {
    }
    return false;
  };
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (!holds() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(holds());
  machines[0]->Signal(SIGKILL);
  ASSERT_TRUE(machines[0]->WaitExit(10s).has_value());
  // What m1 had claimed is left to its leases, which the next check waits out (the
  // others, named otherwise, cannot tell it is gone).
  V cut_off;
  {
    const auto store = OpenStore(shared, false);
    const auto leased = store->Prepare("SELECT name FROM accounts WHERE lease_holder LIKE 'm1 (%'");
    while (leased->Step()) cut_off.push_back(leased->Text(0));
  }
  ASSERT_FALSE(cut_off.empty());
  for (std::size_t m = 1; m < machines.size(); ++m) {
    const auto status = machines[m]->WaitExit(60s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << machines[m]->Stderr();
  }
  // Leases are kept to the second: one of 5 s runs out within 6.
  std::this_thread::sleep_for(6500ms);
  env["PICVAULT_MACHINE"] = "m2";
  const auto last =
      testing::RunProgram({PICVAULT_CLI, "--update-followed"}, env, folder_.path().string());
  ASSERT_EQ(last.exit_code, 0) << last.err;
  Library library(shared);
  for (const auto& account : accounts) {
    SCOPED_TRACE(account);
    EXPECT_EQ(File(account), slow.Addresses(account));
    const bool was_cut = std::find(cut_off.begin(), cut_off.end(), account) != cut_off.end();
    // Asked for once; one cut off again only if it was cut off before noting its first page.
    EXPECT_LE(slow.FirstPageRequests(account), was_cut ? 2 : 1);
    const auto followed = library.FindFollowed(account);
    EXPECT_TRUE(followed->checked.has_value());
    EXPECT_FALSE(followed->backlog.has_value());
    for (const RunRecord& run : library.History(account)) {
      EXPECT_TRUE(run.machine == "m1" || run.machine == "m2" || run.machine == "m3" ||
                  run.machine == "m4")
          << run.machine;
    }
  }
  EXPECT_TRUE(library.LeaseHolders(0).empty());
}

// The PostgreSQL server stopped while a run records its checks: back within seconds, the
// records are written on a new connection and nothing is lost; gone for longer, the run says
// what it could not record and exits 1, its result files whole, and the next run takes up
// what was not recorded.
TEST_F(FollowTest, AServerThatGoesAwayLosesNoRecordOrLine) {
  if (const auto why = testing::NoPostgres()) GTEST_SKIP() << *why;
  if (!testing::CanRestartPostgres()) {
    GTEST_SKIP() << "the cluster is the Linux side's, which this program cannot stop";
  }
  const std::string shared = testing::NewPostgresDatabase();
  GrowingViewer slow(3, 10);
  const std::map<std::string, std::string> on_shared{{"PICVAULT_LIBRARY", shared},
                                                     {"PICVAULT_VIEWER_HOST", slow.host()}};
  V accounts;
  for (int i = 0; i < 8; ++i) {
    accounts.push_back("s" + std::to_string(10 + i));
    ASSERT_EQ(Cli({"--follow", accounts.back()}, on_shared).exit_code, 0);
  }
  auto env = Env();
  for (const auto& [key, value] : on_shared) env[key] = value;
  const auto ended = [&] {
    int n = 0;
    try {
      Library library(shared);
      for (const auto& account : accounts) {
        const auto history = library.History(account);
        n += !history.empty() && history[0].ended ? 1 : 0;
      }
    } catch (const ELibraryError&) {
    }
    return n;
  };
  for (const auto outage : {1500ms, 14000ms}) {
    SCOPED_TRACE(outage.count());
    std::map<std::string, V> before_growing;
    for (const auto& account : accounts) before_growing[account] = slow.Addresses(account);
    slow.Grow(2);
    slow.SetDelay(60ms);
    ChildProcess run({PICVAULT_CLI, "--update-followed", "--all", "--jobs", "2"}, env,
                     folder_.path().string());
    const int before = ended();
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (ended() == before && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(5ms);
    }
    testing::StopPostgres();
    slow.SetDelay(0ms);
    std::this_thread::sleep_for(outage);
    testing::StartPostgres();
    const auto status = run.WaitExit(60s);
    ASSERT_TRUE(status.has_value());
    // Every file whole: checked, or, where the library could not be asked for the account
    // any more, as it was.
    for (const auto& account : accounts) {
      ASSERT_TRUE(std::filesystem::exists(folder_.path() / (account + ".txt")))
          << account << ": " << run.Stderr();
      const V file = File(account);
      if (outage < 5s || file != before_growing[account]) {
        EXPECT_EQ(file, slow.Addresses(account)) << account;
      }
    }
    if (outage < 5s) {
      EXPECT_EQ(*status, 0) << run.Stderr();
      EXPECT_EQ(ended(), 8);
    } else {
      EXPECT_EQ(*status, 1);
      EXPECT_NE(run.Stderr().find("this run is not recorded in the library: "), std::string::npos)
          << run.Stderr();
    }
  }
  // The next run: what was not recorded is checked again, and nothing new is found twice.
  const auto next = testing::RunProgram({PICVAULT_CLI, "--update-followed", "--all"}, env,
                                        folder_.path().string());
  EXPECT_EQ(next.exit_code, 0) << next.err;
  EXPECT_EQ(ended(), 8);
  for (const auto& account : accounts) EXPECT_EQ(File(account), slow.Addresses(account));
}

// The timer's run and a user's at once: no account is harvested twice at once, none is lost,
// and both end well.
TEST_F(FollowTest, TwoUpdatesAtOnce) {
  const V accounts{"ann", "bob", "cat", "dan", "eve", "fay"};
  for (const auto& account : accounts) ASSERT_EQ(Cli({"--follow", account}).exit_code, 0);
  viewer_.SetDelay(30ms);
  auto one = Start({"--update-followed", "--jobs", "2"});
  auto two = Start({"--update-followed", "--jobs", "2"});
  for (auto* run : {one.get(), two.get()}) {
    const auto status = run->WaitExit(60s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << run->Stderr();
  }
  for (const auto& account : accounts) {
    EXPECT_EQ(viewer_.FirstPageRequests(account), 1) << account;
    EXPECT_EQ(File(account), viewer_.Addresses(account)) << account;
  }
}

// A library that is not one: the library's commands stop with one line naming it; a harvest
// goes on, says once that it was not recorded, and the file stays as it was.
TEST_F(FollowTest, ALibraryThatCannotBeUsedIsNeverWritten) {
  WriteFile(library_, "not a library at all, whatever its name says\n");
  const std::string before = ReadFile(library_);
  auto run = Cli({"--following"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "picvault-cli: " + library_ + " is not a Picvault library (not a database)\n");
  run = Cli({"bob"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(File("bob"), viewer_.Addresses("bob"));
  const V said = Lines(run.err, "\n");
  EXPECT_EQ(std::count_if(said.begin(), said.end(),
                          [](const std::string& line) {
                            return line.find("not recorded in the library") != std::string::npos;
                          }),
            1);
  EXPECT_EQ(ReadFile(library_), before);
}

// The notification goes to the notification service of the session bus: one for a run that
// found something, none for one that found nothing and met nothing wrong; with no session bus,
// a line, and the run ends as it would have.
TEST_F(FollowTest, NotificationOnTheSessionBus) {
#ifdef _WIN32
  GTEST_SKIP() << "no session bus on Windows: its notification area is WindowsNotification's";
#else
  TempFolder bus_folder;
  ChildProcess bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1",
                    "--address=unix:path=" + bus_folder.slash() + "bus"},
                   {});
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (bus.Stdout().empty() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(10ms);
  }
  const std::string address = Lines(bus.Stdout(), "\n").at(0);
  const std::string calls = bus_folder.slash() + "calls";
  ChildProcess recorder({PICVAULT_NOTIFICATION_RECORDER, calls},
                        {{"DBUS_SESSION_BUS_ADDRESS", address}});
  while (recorder.Stdout() != "ready\n" && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(recorder.Stdout(), "ready\n");

  ASSERT_EQ(Cli({"--follow", "bob"}).exit_code, 0);
  ASSERT_EQ(Cli({"--follow", "carol"}).exit_code, 0);
  viewer_.Fail("carol");
  const std::map<std::string, std::string> on_bus{{"DBUS_SESSION_BUS_ADDRESS", address}};
  auto run = Cli({"--update-followed", "--notify"}, on_bus);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(Lines(ReadFile(calls), "\n"),
            V{"Picvault\tpicvault\t30 new photos\tNew in bob (30).\\nNeeds attention: carol: "
              "page 1 failed: HTTP 404\tpicvault"});
  // Nothing new, nothing wrong: no notification.
  viewer_.Fail("carol", false);
  ASSERT_EQ(Cli({"--update-followed", "--all"}, on_bus).exit_code, 0);  // carol's first check
  run = Cli({"--update-followed", "--all", "--notify"}, on_bus);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Lines(ReadFile(calls), "\n").size(), 1u);
  // No session bus at all.
  viewer_.Grow(2);
  run = Cli({"--update-followed", "--all", "--notify"},
            {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus_folder.slash() + "none"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("picvault-cli: no desktop session bus to send the notification on"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(File("bob"), viewer_.Addresses("bob"));
#endif
}

}  // namespace
}  // namespace picvault
