// The headless harvester against viewers as they are on the internet: over TLS with a
// certificate from a CA made for the test, moved, behind proxies, asked politely.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tests/test_tls.h"

namespace picvault {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::FullSizeAddresses;
using testing::Lines;
using testing::LoopbackServer;
using testing::PagePrefix;
using testing::ReadFile;
using testing::TempFolder;
using testing::TestCa;
using testing::TestProxy;
using V = std::vector<std::string>;
using Env = std::map<std::string, std::string>;
using testing::kConfigHome;
using testing::kNowhere;

// Runs picvault-cli against loopback viewers and proxies and checks how it deals with
// certificates, redirects, proxies, waits and bad settings. The fixture makes its own CA, issues
// the server's certificate from it and writes the CA as a PEM file, which a test passes on when
// the viewer is to be trusted. Run starts the program, waits for its end and keeps the process in
// cli_, from which the output is read afterwards. Each Run replaces that process, so output must
// be checked before the next one.
class CliTlsTest : public ::testing::Test {
 protected:
  CliTlsTest() : identity_(ca_.Issue({}, {"127.0.0.1"})) { ca_.WriteCertificate(ca_file()); }

  std::string ca_file() const { return (ca_folder_.path() / "ca.pem").string(); }

  // bob's gallery: 3 pages of 4 photos at https addresses, over TLS.
  std::unique_ptr<LoopbackServer> SecureViewer() {
    // The server is handed a pointer to identity_, so it must not outlive the fixture; the tests
    // hold it in a local variable, which ends first.
    auto server = std::make_unique<LoopbackServer>(&identity_);
    testing::ServeGalleries(*server,
                            {.photos_per_page = {{"bob", {4, 4, 4}}}, .photo_scheme = "https"});
    server->Start();
    return server;
  }
  // Builds the 12 expected addresses in gallery order, with the https scheme that SecureViewer
  // gives its photos.
  static V Bob() {
    V all;
    for (int page = 1; page <= 3; ++page) {
      for (auto& a : FullSizeAddresses(PagePrefix("bob", page, "https"), 4)) all.push_back(a);
    }
    return all;
  }

  // Runs the harvester in the test's folder to its end; the exit code, or -1.
  int Run(V args, Env env = {}) {
    // Unlike the options a test passes, the binary is added here; --viewer is left to the caller,
    // since several tests vary it.
    args.insert(args.begin(), PICVAULT_CLI);
    env.emplace("PICVAULT_RETRY_BASE_MS", "10");
    env.emplace(kConfigHome, kNowhere);
    cli_ = std::make_unique<ChildProcess>(args, env, folder_.path().string());
    cli_->CloseStdin();
    // No exit within 60 seconds gives -1, which matches none of the codes the tests expect (0, 1
    // and 2).
    const auto status = cli_->WaitExit(60s);
    return status.value_or(-1);
  }
  std::string Err() const { return cli_->Stderr(); }

  // Members are destroyed in reverse order, so cli_ goes before the folders its process works in.
  TempFolder folder_, ca_folder_;
  TestCa ca_;
  testing::TlsIdentity identity_;
  std::unique_ptr<ChildProcess> cli_;
};

TEST_F(CliTlsTest, HttpsViewerHarvestsExactlyOverOneConnection) {
  const auto viewer = SecureViewer();
  ASSERT_EQ(Run({"--viewer", viewer->base() + "/", "--ca-file", ca_file(), "bob"}), 0) << Err();
  EXPECT_EQ(Lines(cli_->Stdout(), "\n"), Bob());
  EXPECT_EQ(Lines(ReadFile(folder_.path() / "bob.txt"), "\r\n"), Bob());
  EXPECT_EQ(viewer->Requests().size(), 3u);
  // Three requests over one connection: the TLS handshake is made once and the connection is kept
  // for the following pages.
  EXPECT_EQ(viewer->Connections(), 1u);
  EXPECT_EQ(viewer->LastUserAgent(), "Picvault/2.0.0");

  // The CA file and the user agent from the environment do the same.
  ASSERT_EQ(Run({"--viewer", viewer->base(), "bob"},
                {{"PICVAULT_CA_FILE", ca_file()}, {"PICVAULT_USER_AGENT", "Harvester/1 (+me)"}}),
            0)
      << Err();
  EXPECT_EQ(viewer->LastUserAgent(), "Harvester/1 (+me)");
  // Both sources are set to different values here, so the result shows that the option wins over
  // the environment.
  ASSERT_EQ(
      Run({"--viewer", viewer->base(), "--ca-file", ca_file(), "--user-agent", "Mine/2", "bob"},
          {{"PICVAULT_USER_AGENT", "Harvester/1"}}),
      0);
  EXPECT_EQ(viewer->LastUserAgent(), "Mine/2");
}

TEST_F(CliTlsTest, UntrustedCertificateFailsAtOnceAndSaysHowToTrustIt) {
  const auto viewer = SecureViewer();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Run({"--viewer", viewer->base(), "bob"}), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_NE(Err().find("0 pages fetched, 0 addresses found; page 1 failed: the certificate of " +
                       viewer->host() +
                       " could not be verified: SSL certificate problem: unable to get local "
                       "issuer certificate; to trust a private CA, name its PEM file with "
                       "--ca-file or PICVAULT_CA_FILE"),
            std::string::npos)
      << Err();
  // With a retry base of 10 ms, a few retries would still fit into the 10 seconds above, so their
  // absence is checked in the messages as well.
  EXPECT_EQ(Err().find("retry"), std::string::npos) << Err();
  // Verification fails during the handshake, before any HTTP request is sent.
  EXPECT_TRUE(viewer->Requests().empty());
}

// A permanent redirect of the first page to another place moves the rest of the chain there;
// a temporary one is followed page by page.
TEST_F(CliTlsTest, MovedViewerRows) {
  const auto secure = SecureViewer();
  for (const int status : {301, 308, 302}) {
    // A new server for each status keeps the request counts of one row out of the next.
    LoopbackServer old_place;
    const std::string to = secure->base();
    // req.target holds path and query together, so a redirected request for a later page still
    // reaches that page.
    old_place.server().Get(R"(/n/.*)",
                           [to, status](const httplib::Request& req, httplib::Response& res) {
                             res.set_redirect(to + req.target, status);
                           });
    old_place.Start();
    ASSERT_EQ(Run({"--viewer", old_place.host(), "--ca-file", ca_file(), "bob"}), 0) << Err();
    EXPECT_EQ(Lines(ReadFile(folder_.path() / "bob.txt"), "\r\n"), Bob()) << status;
    // After 301 or 308 the old place sees page 1 only; after 302 it is asked for all 3 pages, and
    // no move is announced.
    const bool moves = status != 302;
    EXPECT_EQ(old_place.Requests().size(), moves ? 1u : 3u) << status;
    EXPECT_EQ(Err().find("the viewer moved to " + secure->base() + "/\n") != std::string::npos,
              moves)
        << Err();
  }
}

TEST_F(CliTlsTest, ProxiesFromTheEnvironmentAndTheOption) {
  const auto viewer = SecureViewer();
  TestProxy proxy, login(/*ask_login=*/true);
  // An https viewer is reached through a tunnel, so the proxy sees one CONNECT line and none of
  // the three page requests inside it.
  const std::string tunnel = "CONNECT " + viewer->host() + " HTTP/1.1";
  ASSERT_EQ(Run({"--viewer", viewer->base(), "--ca-file", ca_file(), "bob"},
                {{"https_proxy", proxy.url()}}),
            0)
      << Err();
  EXPECT_EQ(proxy.Requests(), V{tunnel});
  // The environment names the proxy that asks for a login, so success here, with a second tunnel
  // through the other one, shows that --proxy takes precedence.
  ASSERT_EQ(Run({"--viewer", viewer->base(), "--ca-file", ca_file(), "--proxy", proxy.url(), "bob"},
                {{"https_proxy", login.url()}}),
            0)
      << Err();
  EXPECT_EQ(proxy.Requests(), (V{tunnel, tunnel}));
  EXPECT_EQ(Lines(cli_->Stdout(), "\n"), Bob());

  EXPECT_EQ(Run({"--viewer", viewer->base(), "--ca-file", ca_file(), "bob"},
                {{"PICVAULT_PROXY", login.url()}}),
            1);
  EXPECT_NE(Err().find("page 1 failed: the proxy " + login.url() +
                       " asks for a user name and password (HTTP 407)"),
            std::string::npos)
      << Err();
  // A single request means that the 407 was not retried, and also that the run before did not
  // touch this proxy.
  EXPECT_EQ(login.Requests().size(), 1u);
  EXPECT_TRUE(Lines(cli_->Stdout(), "\n").empty());
}

// A proxy's password goes to the proxy and nowhere else: the resume command hides it.
TEST_F(CliTlsTest, ProxyPasswordIsSentButNeverPrinted) {
  // Page 2 answers 404 so that the run fails and prints a resume command, the place where a
  // password could show up.
  testing::FaultyGallery gallery("bob", 3, 2, {{2, {testing::Fault::Status404}}});
  TestProxy login(/*ask_login=*/true);
  const std::string proxy = "http://ann:s3cret@" + login.url().substr(7);
  EXPECT_EQ(Run({"--viewer", gallery.host(), "--proxy", proxy, "bob"}), 1);
  EXPECT_FALSE(login.Requests().empty());  // let through: the password was sent
  EXPECT_EQ(Err().find("s3cret"), std::string::npos) << Err();
  EXPECT_NE(Err().find("resume with: picvault-cli --viewer " + gallery.host() +
                       " --proxy 'http://ann:****@" + login.url().substr(7) + "' bob --resume"),
            std::string::npos)
      << Err();
}

// Pages are asked for no sooner than the wait after the previous page's fetch ended.
TEST_F(CliTlsTest, WaitKeepsPagesApart) {
  struct Row {
    V args;
    Env env;
    // The shortest gap allowed between two requests; for the range 0.1-0.3 that is its lower end,
    // 100 ms.
    std::chrono::milliseconds least;
  };
  const Row rows[] = {
      {{"--wait", "0.2"}, {}, 200ms},
      {{}, {{"PICVAULT_WAIT", "0.1-0.3"}}, 100ms},
  };
  for (const Row& row : rows) {
    testing::FaultyGallery gallery("bob", 3, 2, {});
    V args = row.args;
    args.insert(args.end(), {"--viewer", gallery.host(), "bob"});
    ASSERT_EQ(Run(args, row.env), 0) << Err();
    for (int page = 2; page <= 3; ++page) {
      // Measures from request to request, which includes the fetch itself, so the gap can only be
      // longer than the wait. There is no upper limit, as a busy machine may add any delay.
      EXPECT_GE(gallery.Requests(page).at(0) - gallery.Requests(page - 1).at(0), row.least);
    }
  }
}

TEST_F(CliTlsTest, BadValuesAreOneLineErrorsBeforeAnyRequest) {
  const auto viewer = SecureViewer();
  // Each text is compared as the beginning of the message, so most rows give just enough of it to
  // identify the error.
  const std::pair<V, std::string> rows[] = {
      {{"--wait", "-1"}, "--wait: -1 is not seconds or MIN-MAX seconds (such as 2, 0.5 or 1-3)"},
      {{"--wait", "abc"}, "--wait: abc is not seconds or MIN-MAX seconds"},
      {{"--wait", "3-1"}, "--wait: 3-1 is not seconds or MIN-MAX seconds"},
      {{"--proxy", "proxy.example:3128"},
       "--proxy: proxy.example:3128 is not a proxy address with its scheme"},
      {{"--ca-file", "/nonexistent/ca.pem"},
       "--ca-file: /nonexistent/ca.pem cannot be read: " + testing::NoSuchFolderText()},
      {{"--viewer", "ftp://x"}, "--viewer: ftp://x is not HOST, HOST:PORT"},
  };
  for (const auto& [bad, error] : rows) {
    V args = bad;
    // The row that tests --viewer brings its own value; adding the good one would put two on the
    // command line.
    if (bad[0] != "--viewer") args.insert(args.end(), {"--viewer", viewer->base()});
    args.push_back("bob");
    EXPECT_EQ(Run(args), 2) << error;
    EXPECT_TRUE(Err().starts_with("picvault-cli: " + error)) << Err();
    EXPECT_EQ(Lines(Err(), "\n").size(), 2u) << Err();  // the line and "Try ... --help"
  }
  // From the environment the same kind of mistake also ends with 2, but the message names the
  // variable instead of an option.
  EXPECT_EQ(Run({"--viewer", viewer->base(), "bob"}, {{"PICVAULT_CA_FILE", "/nonexistent"}}), 2);
  EXPECT_TRUE(
      Err().starts_with("picvault-cli: environment: PICVAULT_CA_FILE=/nonexistent cannot "
                        "be read"))
      << Err();
  // Covers all the runs above: none reached the viewer, and none left a file in the working
  // folder.
  EXPECT_TRUE(viewer->Requests().empty());
  EXPECT_EQ(folder_.FileNames(), V{});
}

}  // namespace
}  // namespace picvault
