// The window's harvest against a viewer that misbehaves in every way it can: each case says
// what the user must see.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QProgressBar>
#include <QTest>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/form1.h"
#include "store/program_folder.h"
#include "tests/qt_printing.h"
#include "tests/qt_wait.h"
#include "tests/test_support.h"
#include "tests/window_fixture.h"
#include "toolkit/controls.h"
#include "toolkit/tthread.h"

namespace picvault {
namespace {

using testing::FaultServer;
using testing::FullSizeAddresses;
using testing::GalleryPage;
using testing::PagePrefix;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;
using V = std::vector<std::string>;
using testing::Joined;
using testing::SetEnv;
using testing::UnsetEnv;

// The paths by which the server tells the pages apart. They must match, to the character, what the
// window asks for after "bob" is typed and after the link "npk=2" is followed.
const std::string kFirst = "/n/bob?vm=grid";
const std::string kSecond = "/n/bob/?npk=2&vm=grid";

// Builds the start of a raw answer, up to and including the blank line. Each header passed in must
// bring its own line end, because only the final empty line is added here.
std::string Head(int status, const std::string& headers) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\n" + headers + "\r\n";
}

// Marks the socket so that closing it resets the connection; the reset comes with the close, not
// with this call.
void Reset(int fd) {
  testing::ResetOnClose(fd);
}

// Encodes a body in chunks of at most 1000 bytes. A body of 2500 bytes gives chunks with the sizes
// 3e8, 3e8 and 1f4, followed by the empty chunk that ends it.
std::string Chunked(const std::string& body) {
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += 1000) {
    const std::string chunk = body.substr(at, 1000);
    char size[16];
    // Chunk sizes are written in hexadecimal, without a prefix.
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    out += size + chunk + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// One way for the second page to go wrong, or to be unusual and still work, with the result the
// window must show.
struct FaultCase {
  const char* name;
  // Answers the request for the second page (and whatever it leads to).
  std::function<void(FaultServer& server, int fd, const std::string& path)> second_page;
  bool succeeds;
  int asked;  // requests for the second page: 1 + the one retry of a passing fault; 0 unchecked
};

// A case is named by its name in test listings, not by its bytes.
void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << c.name;
}

class FaultTest : public testing::WithWindow<::testing::TestWithParam<FaultCase>> {
 protected:
  // One retry, so the faults that are tried again fail within a few seconds.
  void SetUp() override {
    // Set before the window is made, and removed only after it is gone, so the setting holds for
    // the window's whole life.
    SetEnv("PICVAULT_RETRIES", "1");
    WithWindow::SetUp();
  }
  void TearDown() override {
    WithWindow::TearDown();
    UnsetEnv("PICVAULT_RETRIES");
  }
};

const std::string kSecondPage = GalleryPage(PagePrefix("bob", 2), 2, "");

// The last two values of each case are whether the harvest succeeds and how often page 2 is asked
// for. Faults that may pass, such as a 500, a cut body or silence, are asked for twice. A 404 or a
// redirect to a refused scheme is final and asked for once.
const FaultCase kCases[] = {
    {"Status404WithPhotoMarkup",
     [](FaultServer&, int fd, const std::string&) {
       // The error answers carry a complete page with photos, so reading addresses from them would
       // show up in the list.
       FaultServer::SendResponse(fd, 404, kSecondPage);
     },
     false, 1},
    {"Status500WithPhotoMarkup",
     [](FaultServer&, int fd, const std::string&) {
       FaultServer::SendResponse(fd, 500, kSecondPage);
     },
     false, 2},
    {"BodyShorterThanItsLength",
     [](FaultServer&, int fd, const std::string&) {
       // Promises 500 bytes more than it sends, so the end of the connection comes too early.
       FaultServer::Send(
           fd, Head(200, "Content-Length: " + std::to_string(kSecondPage.size() + 500) + "\r\n") +
                   kSecondPage);
     },
     false, 2},
    {"ConnectionResetMidBody",
     [](FaultServer&, int fd, const std::string&) {
       FaultServer::Send(fd, Head(200, "Content-Length: 100000\r\n") + kSecondPage.substr(0, 200));
       Reset(fd);
     },
     false, 2},
    {"NeverAnswers", [](FaultServer& server, int, const std::string&) { server.WaitForStop(); },
     false, 2},
    {"StallsMidBody",
     [](FaultServer& server, int fd, const std::string&) {
       FaultServer::Send(fd, Head(200, "Content-Length: 100000\r\n") + kSecondPage.substr(0, 200));
       // Keeps the connection open after the first 200 bytes, so the client has to end the wait by
       // itself.
       server.WaitForStop();
     },
     false, 2},
    {"RedirectLoop",
     [](FaultServer&, int fd, const std::string& path) {
       // Sends the client back to the same path, so the count would depend on how many redirects
       // it follows; 0 leaves it unchecked.
       FaultServer::SendResponse(fd, 302, "", "Location: " + path + "\r\n");
     },
     false, 0},
    {"RedirectToFile",
     [](FaultServer&, int fd, const std::string&) {
       FaultServer::SendResponse(fd, 302, "", "Location: file:///etc/passwd\r\n");
     },
     false, 1},
    {"RedirectToAnotherScheme",
     [](FaultServer&, int fd, const std::string&) {
       FaultServer::SendResponse(fd, 302, "", "Location: ftp://127.0.0.1/page\r\n");
     },
     false, 1},
    {"OrdinaryRedirect",
     [](FaultServer&, int fd, const std::string& path) {
       // The redirect leads back into this same handler under another path. Only requests for
       // kSecond are counted, so the expected number stays 1.
       if (path == kSecond) {
         FaultServer::SendResponse(fd, 301, "", "Location: /moved/page2\r\n");
       } else {
         FaultServer::SendResponse(fd, 200, kSecondPage);
       }
     },
     true, 1},
    {"GzipEncodedPage",
     [](FaultServer&, int fd, const std::string&) {
       const std::string body = testing::Gzip(kSecondPage);
       // The length is that of the compressed bytes, as they travel.
       FaultServer::Send(fd, Head(200, "Content-Encoding: gzip\r\nContent-Length: " +
                                           std::to_string(body.size()) + "\r\n") +
                                 body);
     },
     true, 1},
    {"ChunkedWithNoLength",
     [](FaultServer&, int fd, const std::string&) {
       FaultServer::Send(fd, Head(200, "Transfer-Encoding: chunked\r\n") + Chunked(kSecondPage));
     },
     true, 1},
};

TEST_P(FaultTest, SecondPage) {
  const FaultCase& c = GetParam();
  // Counted by the server's handler and read by the test, hence atomic.
  std::atomic<int> asked{0};
  FaultServer server([&](int fd, const std::string& path) {
    if (path == kSecond) ++asked;
    if (path == kFirst) {
      // The first page is sound in each case. It has three photos and a link to page 2, so a
      // failure there always follows a page that was saved.
      FaultServer::SendResponse(fd, 200, GalleryPage(PagePrefix("bob", 1), 3, "npk=2"));
    } else {
      c.second_page(server, fd, path);
    }
  });
  // Set after the window was made but before the click, so the harvest must read it when it
  // starts.
  SetEnv("PICVAULT_VIEWER_HOST", server.host().c_str());
  form_->Edit1->setText("bob");
  form_->Image2Click(form_->Image2);
  ASSERT_TRUE(WaitIdle());

  const V first = FullSizeAddresses(PagePrefix("bob", 1), 3);
  if (c.succeeds) {
    V all = first;
    const V second = FullSizeAddresses(PagePrefix("bob", 2), 2);
    all.insert(all.end(), second.begin(), second.end());
    EXPECT_EQ(form_->ListBox1->Lines(), all);
    EXPECT_EQ(ReadFile(folder_.path() / "bob.txt"), Joined(all));
    // The temporary file holds the last page fetched, unpacked and without chunk marks, whichever
    // way it was sent.
    EXPECT_EQ(ReadFile(folder_.path() / "InstaTemp.tmp"), kSecondPage);
  } else {
    // Nothing of the failed page is listed or saved, and the files hold the first page whole.
    EXPECT_EQ(form_->ListBox1->Lines(), V{"Download Error."});
    // The addresses leave the list on an error but stay in the saved file, so the three from page
    // 1 are not lost.
    EXPECT_EQ(ReadFile(folder_.path() / "bob.txt"), Joined(first));
    EXPECT_EQ(ReadFile(folder_.path() / "InstaTemp.tmp"),
              GalleryPage(PagePrefix("bob", 1), 3, "npk=2"));
    EXPECT_EQ(form_->StatusBar1->PanelText(0), "Result : 3");
  }
  EXPECT_EQ(folder_.FileNames(), (V{"InstaTemp.tmp", "bob.txt"}));  // no part files left
  if (c.asked > 0) {
    EXPECT_EQ(asked, c.asked);
  }
  if (std::string(c.name) == "ChunkedWithNoLength") {
    EXPECT_EQ(form_->PB1->maximum(), 0);  // no length known: the bar has no maximum
  }
}

INSTANTIATE_TEST_SUITE_P(Viewer, FaultTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           // The name becomes part of the test's name, so it must be unique and
                           // hold only letters, digits or underscores.
                           return info.param.name;
                         });

// Here even the first page fails, so the harvest must not empty or replace either file before it
// has something to put there.
TEST_F(FaultTest, RefusedConnectionLeavesThePreviousFilesWhole) {
  WriteFile(folder_.path() / "InstaTemp.tmp", "previous page");
  WriteFile(folder_.path() / "bob.txt", "http://c/old_7.jpg\r\n");
  SetEnv("PICVAULT_VIEWER_HOST", "127.0.0.1:1");
  form_->Edit1->setText("bob");
  form_->Image2Click(form_->Image2);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(form_->ListBox1->Lines(), V{"Download Error."});
  EXPECT_EQ(ReadFile(folder_.path() / "InstaTemp.tmp"), "previous page");
  EXPECT_EQ(ReadFile(folder_.path() / "bob.txt"), "http://c/old_7.jpg\r\n");
}

}  // namespace
}  // namespace picvault
