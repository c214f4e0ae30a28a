#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/download_url.h"
#include "tests/test_support.h"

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
    s.Get("/gzip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(Gzip(body_), "application/octet-stream");
    });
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
    WriteFile(target(), "previous page");
  }

  std::string target() const { return folder_.slash() + "InstaTemp.tmp"; }

  // Fetches `path`; returns the error text, empty on success.
  std::string Fetch(const std::string& path) {
    TDownLoadURL action;
    action.URL = server_.base() + path;
    action.Filename = target();
    action.OnDownloadProgress = [this](TDownLoadURL&, std::uint32_t now, std::uint32_t total,
                                       std::uint32_t, const std::string&,
                                       bool&) { progress_.emplace_back(now, total); };
    try {
      action.ExecuteTarget();
      return "";
    } catch (const EDownloadError& e) {
      return e.what();
    }
  }

  TempFolder folder_;
  LoopbackServer server_;
  std::string body_ = std::string(300000, 'x') + "\nend";
  std::vector<std::pair<std::uint32_t, std::uint32_t>> progress_;
};

TEST_F(DownloadTest, WholeResourceReplacesTheFile) {
  for (const char* path : {"/page", "/gzip", "/moved"}) {
    WriteFile(target(), "previous page");
    progress_.clear();
    EXPECT_EQ(Fetch(path), "") << path;
    EXPECT_EQ(ReadFile(target()), body_) << path;
    ASSERT_FALSE(progress_.empty()) << path;
    EXPECT_EQ(progress_.back().first, progress_.back().second) << path;
  }
  EXPECT_EQ(folder_.FileNames(), std::vector<std::string>{"InstaTemp.tmp"});
}

TEST_F(DownloadTest, FailuresLeaveThePreviousFileWhole) {
  EXPECT_EQ(Fetch("/missing"), "HTTP status 404");
  EXPECT_NE(Fetch("/to-file"), "");
  EXPECT_NE(Fetch("/loop"), "");
  TDownLoadURL refused;
  refused.URL = "http://127.0.0.1:1/page";
  refused.Filename = target();
  EXPECT_THROW(refused.ExecuteTarget(), EDownloadError);
  TDownLoadURL other_scheme;
  other_scheme.URL = "file:///etc/hostname";
  other_scheme.Filename = target();
  EXPECT_THROW(other_scheme.ExecuteTarget(), EDownloadError);
  EXPECT_EQ(ReadFile(target()), "previous page");
  EXPECT_EQ(folder_.FileNames(), std::vector<std::string>{"InstaTemp.tmp"});
}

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

}  // namespace
}  // namespace picvault
