// The headless harvester on a network that fails now and then, on pages that never end, and
// stopped by signals.

#include <gtest/gtest.h>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"

namespace picvault {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::Fault;
using testing::FaultyGallery;
using testing::ReadFile;
using testing::TempFolder;
using V = std::vector<std::string>;
using testing::kConfigHome;
using testing::kNowhere;
using testing::Lines;

// A stop must end the program within a second; under a sanitizer everything is slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto kStopLimit = 3s;
#else
constexpr auto kStopLimit = 1s;
#endif

class CliNetworkTest : public ::testing::Test {
 protected:
  std::unique_ptr<ChildProcess> Start(const std::string& host, V args, bool measure_memory = false,
                                      const std::string& input = "") {
    args.insert(args.begin(), {PICVAULT_CLI, "--viewer", host});
    auto cli = std::make_unique<ChildProcess>(
        args,
        std::map<std::string, std::string>{{"PICVAULT_RETRY_BASE_MS", "10"},
                                           {kConfigHome, kNowhere}},
        folder_.path().string(), measure_memory);
    cli->WriteStdin(input);
    cli->CloseStdin();
    return cli;
  }
  // Runs to its end; the exit code, or -1.
  int Run(const std::string& host, V args) {
    cli_ = Start(host, std::move(args), /*measure_memory=*/true);
    const auto status = cli_->WaitExit(60s);
    return status.value_or(-1);
  }
  std::string File(const std::string& name) const { return ReadFile(folder_.path() / name); }

  TempFolder folder_;
  std::unique_ptr<ChildProcess> cli_;
};

// Each listed page fails once per fault before it is served, at most twice here, which stays
// within the 4 retries the program reports. The addresses must come out complete and in order on
// stdout and in the file: 40 pages of 5 make 200.
TEST_F(CliNetworkTest, FortyPagesThroughPassingFaultsGiveTheExactList) {
  FaultyGallery gallery("bob", 40, 5,
                        {{3, {Fault::Status503}},
                         {14, {Fault::Status429, Fault::Status500}},
                         {21, {Fault::ResetMidBody}},
                         {30, {Fault::CloseBeforeAnswer, Fault::Status503}},
                         {40, {Fault::Status500}}});
  ASSERT_EQ(Run(gallery.host(), {"bob"}), 0) << cli_->Stderr();
  EXPECT_EQ(Lines(cli_->Stdout(), "\n"), gallery.AllAddresses());
  EXPECT_EQ(Lines(File("bob.txt"), "\r\n"), gallery.AllAddresses());
  const std::string err = cli_->Stderr();
  // The wait prints as 0 s because the retry base is only 10 ms.
  EXPECT_NE(err.find("page 3: HTTP 503; retry 1 of 4 in 0 s\n"), std::string::npos) << err;
  EXPECT_NE(err.find("page 14: HTTP 429; retry 1 of 4 in 0 s\npage 14: HTTP 500; retry 2 of 4 in "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("40 pages fetched, 200 addresses found; the last page was reached"),
            std::string::npos);
  // After a complete harvest neither a lock file nor a resume file may be left beside the result.
  EXPECT_EQ(folder_.FileNames(), V{"bob.txt"});
}

TEST_F(CliNetworkTest, RetriesOptionAndAPageThatKeepsFailing) {
  // Nine faults outlast the retries, so page 2 cannot succeed by using them up. With --retries 2
  // it is asked for 1 + 2 = 3 times.
  FaultyGallery gallery("bob", 3, 2, {{2, std::vector<Fault>(9, Fault::Status503)}});
  EXPECT_EQ(Run(gallery.host(), {"--retries", "2", "bob"}), 1);
  EXPECT_EQ(gallery.Requests(2).size(), 3u);
  EXPECT_NE(cli_->Stderr().find("1 page fetched, 2 addresses found; page 2 failed: HTTP 503"),
            std::string::npos)
      << cli_->Stderr();
}

TEST_F(CliNetworkTest, EndlessPageAndCompressionBombEndWithTheLimitInBoundedMemory) {
  testing::LoopbackServer server;
  testing::ServeHugePages(server, std::size_t{4} << 30, std::size_t{512} << 20);
  // The gallery's first page is one of them.
  server.server().Get("/n/endless", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/endless");
  });
  server.server().Get("/n/bomb", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/bomb");
  });
  server.Start();
  // What the program takes before it fetches anything (Wine's own libraries are most of it
  // there), so that what a page costs is what is bounded.
  Run(server.host(), {"--version"});
  const long at_rest = std::max(cli_->PeakMemoryKb(), 0L);
  for (const auto& account : V{"endless", "bomb"}) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(server.host(), {"--max-page-mb", "8", account}), 1) << account;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_NE(cli_->Stderr().find("page 1 failed: page larger than 8 MiB"), std::string::npos)
        << cli_->Stderr();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_GT(cli_->PeakMemoryKb(), 0);
    EXPECT_LT(cli_->PeakMemoryKb() - at_rest, (4 * 8 + 50) * 1024)
        << account << ", at rest " << at_rest << " KB";
#endif
  }
}

// Page 2 is never answered, or answered with "come back in a minute", so the harvest is
// waiting when the signal comes.
class Waiting {
 public:
  // The handler uses server_ from within its own initializer; this works because a request can
  // only come once host() has been handed out.
  explicit Waiting(bool retry_wait)
      : server_([this, retry_wait](int fd, const std::string& path) {
          if (path == "/n/bob?vm=grid") {
            testing::FaultServer::SendResponse(
                fd, 200, testing::GalleryPage(testing::PagePrefix("bob", 1), 3, "npk=2"));
          } else if (retry_wait) {
            // A minute is far longer than the 5 s the test waits for the exit, so ending in time
            // shows that the retry wait was cut short.
            testing::FaultServer::SendResponse(fd, 503, "", "Retry-After: 60\r\n");
          } else {
            // Holds the request open without an answer until the server is stopped.
            server_.WaitForStop();
          }
        }) {}
  std::string host() const { return server_.host(); }

 private:
  testing::FaultServer server_;
};

TEST_F(CliNetworkTest, SignalsStopTheHarvestWithinASecond) {
  struct Row {
    int signal;
    bool retry_wait;
    int exit_code;
  };
  // On Windows, Ctrl+C and Ctrl+Break (SIGTERM's form there, a closed console window, is none a
  // test can make).
#ifdef _WIN32
  const Row rows[] = {{SIGINT, false, 130}, {SIGBREAK, false, 130}, {SIGINT, true, 130}};
#else
  const Row rows[] = {{SIGINT, false, 130}, {SIGTERM, false, 143}, {SIGINT, true, 130}};
#endif
  for (const Row row : rows) {
#ifdef _WIN32
    if (row.signal == SIGBREAK && testing::UnderWine()) continue;  // Wine sends no Ctrl+Break
#endif
    TempFolder folder;
    Waiting viewer(row.retry_wait);
    cli_ = Start(viewer.host(), {"--output", folder.slash() + "bob.txt", "bob"});
    // Wait until page 1 is printed.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (Lines(cli_->Stdout(), "\n").size() < 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(100ms);  // page 2's fetch (or its retry wait) has begun
    const auto sent = std::chrono::steady_clock::now();
    cli_->Signal(row.signal);
    const auto status = cli_->WaitExit(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - sent, kStopLimit);
    EXPECT_EQ(*status, row.exit_code);
    const V printed = Lines(cli_->Stdout(), "\n");
    EXPECT_EQ(printed.size(), 3u);
    EXPECT_EQ(Lines(ReadFile(folder.path() / "bob.txt"), "\r\n"), printed);
    EXPECT_NE(cli_->Stderr().find("1 page fetched, 3 addresses found; stopped at page 2"),
              std::string::npos)
        << cli_->Stderr();
  }
}

TEST_F(CliNetworkTest, InterruptStopsEveryAccountEachWithItsResumeFile) {
  // Every account's first page is served, its second never.
  testing::FaultServer viewer([&viewer](int fd, const std::string& path) {
    const auto end = path.find('?');
    if (path.ends_with("?vm=grid") && path[end - 1] != '/') {
      testing::FaultServer::SendResponse(
          fd, 200,
          testing::GalleryPage(testing::PagePrefix(path.substr(3, end - 3), 1), 2, "npk=2"));
    } else {
      viewer.WaitForStop();
    }
  });
  cli_ = Start(viewer.host(), {"--input", "-", "--jobs", "3"}, false, "ann\nbob\ncid\n");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (Lines(cli_->Stdout(), "\n").size() < 6 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(100ms);
  cli_->Signal(SIGINT);
  const auto status = cli_->WaitExit(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 130);
  EXPECT_EQ(folder_.FileNames(), (V{"ann.txt", "ann.txt.resume", "bob.txt", "bob.txt.resume",
                                    "cid.txt", "cid.txt.resume"}));
  EXPECT_NE(cli_->Stderr().find("bob: 1 page, 2 addresses, stopped at page 2\n"), std::string::npos)
      << cli_->Stderr();
}

TEST_F(CliNetworkTest, SecondInterruptEndsAtOnce) {
  Waiting viewer(false);
  cli_ = Start(viewer.host(), {"bob"});
  // Page 1 printed: the handlers are in place (a fixed pause was too short for a slow start
  // under the sanitizers, and the first signal found none).
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (Lines(cli_->Stdout(), "\n").size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  cli_->Signal(SIGINT);
  cli_->Signal(SIGINT);
  const auto status = cli_->WaitExit(2s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 130);
}

// Reaching the page limit counts as success, hence exit code 0. Two pages of 2 addresses give 4
// lines, and the server must see no request for page 3 although the gallery has 5.
TEST_F(CliNetworkTest, MaxPagesEndsWithoutAskingForTheNextPage) {
  FaultyGallery gallery("bob", 5, 2, {});
  EXPECT_EQ(Run(gallery.host(), {"--max-pages", "2", "bob"}), 0) << cli_->Stderr();
  EXPECT_EQ(Lines(cli_->Stdout(), "\n").size(), 4u);
  EXPECT_TRUE(gallery.Requests(3).empty());
  EXPECT_NE(cli_->Stderr().find("2 pages fetched, 4 addresses found; stopped after 2 pages"),
            std::string::npos)
      << cli_->Stderr();
}

}  // namespace
}  // namespace picvault
