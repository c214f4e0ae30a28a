/*
 * Runs the download functions and the page read-ahead against small servers on the loopback
 * address, which answer with whole pages, errors, redirects, cut bodies or nothing at all. One
 * group fetches into a file and checks that the file changes only when the fetch succeeds. Another
 * fetches into memory and checks retries, waits, the size limit and stopping, mostly by counting
 * the requests the server had. The last group checks which pages are read ahead and when. Servers
 * must have their routes before they are started, and helper threads are joined before the sockets
 * or stop sources they use go away.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <thread>

#include <string>
#include <vector>

#include "net/download_url.h"
#include "net/page_read_ahead.h"
#include "tests/test_support.h"
#include "viewer/harvest_setup.h"
#include "viewer/page_rules.h"

namespace picvault {
namespace {

using testing::Gzip;
using testing::LoopbackServer;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    s.Get("/page", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body_, "application/octet-stream");
    });
    // The body goes out compressed but is compared with the plain body_, so the test passes only
    // if the client unpacks it before writing the file.
    s.Get("/gzip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(Gzip(body_), "application/octet-stream");
    });
    // The error page carries photo markup, so a client that stored the body of a 404 would change
    // the file the tests compare.
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("src=\"http://c/a_6.jpg", "text/html");
    });
    s.Get("/moved",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/page"); });
    s.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/passwd");
    });
    s.Get("/loop",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    server_.Start();
    // A known old content makes both outcomes visible: a success must replace it, a failure must
    // leave it as it is.
    WriteFile(target(), "previous page");
  }

  std::string target() const { return folder_.slash() + "InstaTemp.tmp"; }

  // Fetches `path`; returns the error text, empty on success.
  std::string Fetch(const std::string& path) {
    TDownLoadURL action;
    action.URL = server_.base() + path;
    action.Filename = target();
    // The wait between tries starts from this value; one millisecond keeps faults that are retried
    // from slowing the tests.
    action.Policy.retry_base = std::chrono::milliseconds(1);
    // Keeps the amount done and the total of each report, in order, so a test can look at the last
    // one.
    action.OnDownloadProgress = [this](TDownLoadURL&, std::uint32_t now, std::uint32_t total,
                                       std::uint32_t, const std::string&,
                                       bool&) { progress_.emplace_back(now, total); };
    // Only EDownloadError becomes text. An exception of another type passes through and fails the
    // test that called Fetch.
    try {
      action.ExecuteTarget();
      return "";
    } catch (const EDownloadError& e) {
      return e.what();
    }
  }

  TempFolder folder_;
  LoopbackServer server_;
  // 300004 bytes, far more than one network read usually brings, with a distinct tail so that a
  // body cut near its end does not compare equal.
  std::string body_ = std::string(300000, 'x') + "\nend";
  std::vector<std::pair<std::uint32_t, std::uint32_t>> progress_;
};

TEST_F(DownloadTest, WholeResourceReplacesTheFile) {
  for (const char* path : {"/page", "/gzip", "/moved"}) {
    // Put back for each path; otherwise the page stored by the round before would hide a fetch
    // that wrote nothing.
    WriteFile(target(), "previous page");
    progress_.clear();
    EXPECT_EQ(Fetch(path), "") << path;
    EXPECT_EQ(ReadFile(target()), body_) << path;
    ASSERT_FALSE(progress_.empty()) << path;
    // The last report must show the work complete, with the amount done equal to the total, for
    // the compressed and the redirected answer too.
    EXPECT_EQ(progress_.back().first, progress_.back().second) << path;
  }
  // The target is the sole name in the folder, so a temporary file used on the way must be gone by
  // now.
  EXPECT_EQ(folder_.FileNames(), std::vector<std::string>{"InstaTemp.tmp"});
}

TEST_F(DownloadTest, FailuresLeaveThePreviousFileWhole) {
  EXPECT_EQ(Fetch("/missing"), "HTTP 404");
  EXPECT_NE(Fetch("/to-file"), "");
  // The address redirects to itself, so the fetch ends only because the client gives up following.
  EXPECT_NE(Fetch("/loop"), "");
  TDownLoadURL refused;
  // Nothing is expected to listen on port 1, so the connection itself fails and no HTTP status
  // exists.
  refused.URL = "http://127.0.0.1:1/page";
  refused.Filename = target();
  refused.Policy.retry_base = std::chrono::milliseconds(1);
  EXPECT_THROW(refused.ExecuteTarget(), EDownloadError);
  TDownLoadURL other_scheme;
  // Here the first address has the wrong scheme, whereas /to-file reaches one through a redirect;
  // both ways must be refused.
  other_scheme.URL = "file:///etc/hostname";
  other_scheme.Filename = target();
  EXPECT_THROW(other_scheme.ExecuteTarget(), EDownloadError);
  EXPECT_EQ(ReadFile(target()), "previous page");
  EXPECT_EQ(folder_.FileNames(), std::vector<std::string>{"InstaTemp.tmp"});
  // A fetch that failed before it began reading leaves nothing behind that keeps the next one,
  // over the same handle, from being set up.
  EXPECT_EQ(Fetch("/page"), "");
}

// The handler's own exception must come out of ExecuteTarget to the caller, and the half-done
// download must not touch the target.
TEST_F(DownloadTest, ErrorInProgressHandlerFailsTheFetch) {
  TDownLoadURL action;
  action.URL = server_.base() + "/page";
  action.Filename = target();
  action.OnDownloadProgress = [](TDownLoadURL&, std::uint32_t, std::uint32_t, std::uint32_t,
                                 const std::string&,
                                 bool&) { throw std::runtime_error("ui gone"); };
  EXPECT_THROW(action.ExecuteTarget(), std::runtime_error);
  EXPECT_EQ(ReadFile(target()), "previous page");
}

using namespace std::chrono_literals;
using testing::Fault;
using testing::FaultyGallery;

// Only the retry delay is shortened. The number of retries stays at its default, which the notices
// "1/4" to "4/4" below show to be four.
FetchPolicy Quick() {
  FetchPolicy policy;
  policy.retry_base = 5ms;
  return policy;
}

TEST(FetchRetries, PassingFaultsAreTriedAgainFromTheStart) {
  // Each request for page 1 uses up one fault of the list. Four faults meet the first try and
  // three retries, and the fourth retry gets the whole page.
  FaultyGallery gallery(
      "bob", 1, 3,
      {{1, {Fault::Status503, Fault::ResetMidBody, Fault::CloseBeforeAnswer, Fault::Status500}}});
  std::vector<std::string> notices;
  const std::string page = FetchToMemory(
      "http://" + gallery.host() + "/n/bob?vm=grid", Quick(), {},
      [&](const FetchFailure& failure, int retry, int retries, std::chrono::milliseconds) {
        // Eight characters are enough to tell the failures apart: "HTTP 503" becomes "HTTP 503
        // 1/4", and a longer message is cut, as in "Server r 3/4".
        notices.push_back(DescribeFailure(failure).substr(0, 8) + " " + std::to_string(retry) +
                          "/" + std::to_string(retries));
      });
  EXPECT_EQ(page, testing::GalleryPage(testing::PagePrefix("bob", 1), 3, ""));  // no half page
  // The cut body is a failed read where the cut reaches the client as a reset, and a transfer
  // closed short where it comes as an end (Wine's sockets end so however they are closed).
  ASSERT_EQ(notices.size(), 4u);
  if (notices[1] == "Transfer 2/4") notices[1] = "Failure  2/4";
  EXPECT_EQ(notices, (std::vector<std::string>{"HTTP 503 1/4", "Failure  2/4", "Server r 3/4",
                                               "HTTP 500 4/4"}));
  // One first try and four retries.
  EXPECT_EQ(gallery.Requests(1).size(), 5u);
}

TEST(FetchRetries, GiveUpAfterTheLastTryOrAtOnce) {
  // Nine faults are more than the tries allowed, so page 1 cannot succeed by running out of
  // faults.
  FaultyGallery gallery("bob", 2, 3,
                        {{1, std::vector<Fault>(9, Fault::Status503)}, {2, {Fault::Status404}}});
  FetchPolicy policy = Quick();
  policy.retries = 2;
  const std::string base = "http://" + gallery.host();
  try {
    FetchToMemory(base + "/n/bob?vm=grid", policy);
    // Reached only when the fetch returned instead of throwing.
    ADD_FAILURE();
  } catch (const EDownloadError& e) {
    EXPECT_EQ(e.failure().http_status, 503);
    EXPECT_EQ(std::string(e.what()), "HTTP 503");
  }
  // Two retries after the first try make three requests.
  EXPECT_EQ(gallery.Requests(1).size(), 3u);
  EXPECT_THROW(FetchToMemory(base + "/n/bob/?npk=2&vm=grid", policy), EDownloadError);
  EXPECT_EQ(gallery.Requests(2).size(), 1u);  // a 404 is asked for once
}

TEST(FetchRetries, RetryAfterIsWaitedFor) {
  // The last argument is the wait the server asks for along with its 503.
  FaultyGallery gallery("bob", 1, 3, {{1, {Fault::Status503}}}, "1");
  FetchToMemory("http://" + gallery.host() + "/n/bob?vm=grid", Quick());
  const auto times = gallery.Requests(1);
  ASSERT_EQ(times.size(), 2u);
  // The retry delay starts at 5 ms, so a gap of a whole second shows that the server's wish was
  // followed.
  EXPECT_GE(times[1] - times[0], 1s);
}

TEST(FetchRetries, RefusedOnceThenListening) {
  // A socket bound but not listening refuses connections until it listens.
  int port = 0;
  // The system picks the port and it is handed back through the pointer.
  const int fd = testing::BindOnLoopback(&port);
  std::thread answer;
  const std::string page = FetchToMemory(
      "http://127.0.0.1:" + std::to_string(port) + "/p", Quick(), {},
      [&](const FetchFailure& failure, int, int, std::chrono::milliseconds) {
        // This callback runs between the failed try and the next one. Listening starts here, so
        // the first connection is refused and the second is taken.
        EXPECT_EQ(failure.curl_code, CURLE_COULDNT_CONNECT);
        ASSERT_TRUE(testing::Listen(fd));
        // The answer needs a thread of its own, because the retry is sent only after this callback
        // has returned.
        answer = std::thread([fd] {
          const int client = testing::AcceptWithin(fd, 10000);
          char buffer[4096];
          // The request is read before the answer is sent: closing a socket with unread input can
          // reset the connection and cost the client the answer.
          [[maybe_unused]] auto got = testing::ReceiveSome(client, buffer, sizeof buffer);
          testing::FaultServer::SendResponse(client, 200, "here");
          testing::CloseSocket(client);
        });
      });
  // The thread still uses fd, so it must end before the socket is closed.
  answer.join();
  testing::CloseSocket(fd);
  EXPECT_EQ(page, "here");
}

TEST(FetchLimits, PagesOverTheLimitEndAtOnceWithTheLimitNamed) {
  testing::LoopbackServer server;
  testing::ServeHugePages(server, std::size_t{1} << 30, std::size_t{64} << 20);
  server.server().Get("/announced", [](const httplib::Request&, httplib::Response& res) {
    // One byte over the limit set below: 1048577 against 1048576. The server states this length in
    // its headers.
    res.set_content(std::string((1 << 20) + 1, 'x'), "application/octet-stream");
  });
  server.Start();
  TempFolder folder;
  const std::string target = folder.slash() + "InstaTemp.tmp";
  for (const char* path : {"/endless", "/bomb", "/announced"}) {
    WriteFile(target, "previous page");
    TDownLoadURL action;
    action.URL = server.base() + path;
    action.Filename = target;
    action.Policy = Quick();
    action.Policy.max_page_bytes = 1 << 20;
    const auto started = std::chrono::steady_clock::now();
    try {
      action.ExecuteTarget();
      ADD_FAILURE() << path;
    } catch (const EDownloadError& e) {
      EXPECT_EQ(std::string(e.what()), "page larger than 1 MiB") << path;
    }
    // Shows that the fetch ended at the limit, without reading on through a huge body.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << path;
    EXPECT_EQ(ReadFile(target), "previous page") << path;
    EXPECT_EQ(folder.FileNames(), std::vector<std::string>{"InstaTemp.tmp"}) << path;
  }
}

TEST(FetchStop, AStopEndsAFetchThatWaitsOrRetries) {
  // The handler holds the request without answering until the server is stopped, so the fetch sits
  // waiting for a reply.
  testing::FaultServer silent([&silent](int, const std::string&) { silent.WaitForStop(); });
  // With the default four retries there are five tries, and all five would meet a 503. The long
  // wait asked for keeps the fetch between tries when the stop comes.
  FaultyGallery failing("bob", 1, 1, {{1, std::vector<Fault>(5, Fault::Status503)}}, "100");
  for (const std::string& url :
       {"http://" + silent.host() + "/p", "http://" + failing.host() + "/n/bob?vm=grid"}) {
    std::stop_source stop;
    // FetchToMemory blocks this thread, so the stop has to come from another one.
    std::thread stopper([&] {
      std::this_thread::sleep_for(200ms);
      stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    try {
      FetchToMemory(url, Quick(), {}, {}, stop.get_token());
      ADD_FAILURE() << url;
    } catch (const EDownloadError& e) {
      // A stop has a kind of its own, so callers can tell it from a fetch that failed.
      EXPECT_EQ(e.kind(), FetchFailure::Kind::Stopped) << url;
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Sanitizers slow the program down, so the bound is wider here. Both bounds include the 200 ms
    // before the stop.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << url;
#else
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << url;
#endif
    // The thread refers to stop, which ends with this round of the loop.
    stopper.join();
  }
}

// Page 3 links back to page 2, which the harvest fetched itself before it read ahead from page
// 3 on: the read-ahead stops there, as the chain does, instead of asking for page 2 again.
TEST(PageReadAhead, LinkBackToAPageAskedBeforeIsNotReadAhead) {
  LoopbackServer server;
  testing::ServeGalleries(server, {{{"bob", {2, 2, 2}}}, {}, {{"bob", 2}}});
  server.Start();
  const std::string page2 = NextGalleryAddress(DefaultProfile(), server.base(), "bob", "npk=2");
  const std::string page3 = NextGalleryAddress(DefaultProfile(), server.base(), "bob", "npk=3");
  std::stop_source stop;
  PagePacer pacer(PageWait{});
  PageReadAhead ahead(Quick(), stop.get_token(), pacer, ReadAheadLook(DefaultProfilePtr()));
  // Must come before Start, so that page 2 is already known when the link on page 3 is read.
  ahead.NoteAsked(page2);
  ahead.Start(page3, 3, server.base(), "bob", {});
  ASSERT_TRUE(ahead.Take(page3, {}).has_value());
  std::this_thread::sleep_for(100ms);  // time for a wrong read-ahead to begin
  EXPECT_FALSE(ahead.Take(page2, {}).has_value());
  // The one request is the one for page 3; a second would mean page 2 was asked for again.
  EXPECT_EQ(server.Requests().size(), 1u) << ::testing::PrintToString(server.Requests());
}

// Waits up to five seconds for the server to have had `count` requests.
bool AwaitRequests(const LoopbackServer& server, std::size_t count) {
  // 500 rounds of 10 ms make the five seconds.
  for (int i = 0; i < 500 && server.Requests().size() < count; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  // Equal, not at least: a server that had more requests than expected fails the check as well.
  return server.Requests().size() == count;
}

TEST(PageReadAhead, ReadsAFewPagesAheadAndRefillsThemTogether) {
  LoopbackServer server;
  // Twenty pages, so the end of the gallery is not what stops the read-ahead at six.
  testing::ServeGalleries(server, {{{"bob", std::vector<int>(20, 1)}}, {}});
  server.Start();
  const auto page = [&server](int n) {
    return NextGalleryAddress(DefaultProfile(), server.base(), "bob", "npk=" + std::to_string(n));
  };
  std::stop_source stop;
  PagePacer pacer(PageWait{});
  PageReadAhead ahead(Quick(), stop.get_token(), pacer, ReadAheadLook(DefaultProfilePtr()));
  // Begins at page 2, so the first six requests are for pages 2 to 7.
  ahead.Start(page(2), 2, server.base(), "bob", {});
  // Six pages ahead, and no more however long nobody takes them.
  ASSERT_TRUE(AwaitRequests(server, 6));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.Requests().size(), 6u);
  // Taking pages reads nothing more while a few are left ...
  for (int n = 2; n <= 4; ++n) ASSERT_TRUE(ahead.Take(page(n), {}).has_value()) << n;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.Requests().size(), 6u);
  // ... and the next one taken has the read-ahead fill up again.
  ASSERT_TRUE(ahead.Take(page(5), {}).has_value());
  // After pages 2 to 4 were taken, 5, 6 and 7 were left and nothing was fetched. Taking 5 leaves
  // two, and the read-ahead fills up to six again with 8 to 11: 6 + 4 = 10 requests.
  EXPECT_TRUE(AwaitRequests(server, 10));
  for (int n = 6; n <= 11; ++n) EXPECT_TRUE(ahead.Take(page(n), {}).has_value()) << n;
}

}  // namespace
}  // namespace picvault
