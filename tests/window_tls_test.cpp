// The window's harvest against viewers as they are on the internet: over TLS with a certificate
// from a CA made for the test, moved, paced, and refused when a setting cannot be used.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QProgressBar>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/form1.h"
#include "tests/qt_printing.h"
#include "tests/test_support.h"
#include "tests/test_tls.h"
#include "tests/window_fixture.h"
#include "toolkit/controls.h"

namespace picvault {
namespace {

using testing::FullSizeAddresses;
using testing::Joined;
using testing::LoopbackServer;
using testing::PagePrefix;
using testing::ReadFile;
using V = std::vector<std::string>;
using testing::SetEnv;
using testing::UnsetEnv;

class WindowTlsTest : public testing::WithWindow<::testing::Test> {
 protected:
  WindowTlsTest() : identity_(ca_.Issue({}, {"127.0.0.1"})) {
    ca_.WriteCertificate(ca_folder_.path() / "ca.pem");
    viewer_ = std::make_unique<LoopbackServer>(&identity_);
    testing::ServeGalleries(*viewer_,
                            {.photos_per_page = {{"bob", {4, 4, 4}}}, .photo_scheme = "https"});
    viewer_->Start();
  }
  // The environment belongs to the whole process, so a variable left set here would reach the next
  // test.
  ~WindowTlsTest() override {
    for (const char* name : {"PICVAULT_VIEWER_HOST", "PICVAULT_CA_FILE", "PICVAULT_PROXY"}) {
      UnsetEnv(name);
    }
  }
  void Harvest(const std::string& viewer, bool trusted) {
    SetEnv("PICVAULT_VIEWER_HOST", viewer.c_str());
    if (trusted) SetEnv("PICVAULT_CA_FILE", (ca_folder_.path() / "ca.pem").string());
    form_->Edit1->setText("bob");
    form_->Image2Click(form_->Image2);
  }
  // Builds the expected list in page order, then photo order: 3 pages of 4 addresses, the 12 that
  // the status bar counts.
  static V Bob() {
    V all;
    for (int page = 1; page <= 3; ++page) {
      for (auto& a : FullSizeAddresses(PagePrefix("bob", page, "https"), 4)) all.push_back(a);
    }
    return all;
  }
  std::string Status() const { return form_->StatusBar1->PanelText(0).toStdString(); }

  testing::TempFolder ca_folder_;
  testing::TestCa ca_;
  // Must stay between ca_ and viewer_: members are built in declaration order and destroyed in
  // reverse, so ca_ exists to issue it, and the server holding its address goes first.
  testing::TlsIdentity identity_;
  std::unique_ptr<LoopbackServer> viewer_;
};

TEST_F(WindowTlsTest, HttpsViewerHarvestsExactlyOverOneConnection) {
  Harvest(viewer_->base() + "/", true);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(form_->ListBox1->Lines(), Bob());
  EXPECT_EQ(ReadFile(folder_.path() / "bob.txt"), Joined(Bob()));
  EXPECT_EQ(Status(), "Result : 12");
  EXPECT_EQ(viewer_->Connections(), 1u);
}

TEST_F(WindowTlsTest, UntrustedCertificateIsSaidInTheStatusBar) {
  Harvest(viewer_->base(), false);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(form_->ListBox1->Lines(), V{"Download Error."});
  EXPECT_EQ(Status(), "the certificate of " + viewer_->host() +
                          " could not be verified: SSL certificate problem: unable to get local "
                          "issuer certificate; to trust a private CA, name its PEM file with "
                          "--ca-file or PICVAULT_CA_FILE");
  // Verification fails during the TLS handshake, before an HTTP request can be sent.
  EXPECT_TRUE(viewer_->Requests().empty());
}

TEST_F(WindowTlsTest, MovedViewerCostsOneRedirect) {
  LoopbackServer old_place;
  const std::string to = viewer_->base();
  // The target includes the query string, so the redirect leads to the same page at the new place.
  old_place.server().Get(R"(/n/.*)", [to](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect(to + req.target, 301);
  });
  old_place.Start();
  Harvest(old_place.host(), true);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(form_->ListBox1->Lines(), Bob());
  // Only page one asks the old place; pages two and three go straight to the new one, giving 1 and
  // 3 requests.
  EXPECT_EQ(old_place.Requests().size(), 1u);
  EXPECT_EQ(viewer_->Requests().size(), 3u);
  // Status panel 0's tooltip says where the list went and where the viewer is now.
  EXPECT_EQ(form_->StatusBar1->PanelHint(0).toStdString(),
            folder_.slash() + "bob.txt\nthe viewer moved to " + viewer_->base() + "/");
}

TEST_F(WindowTlsTest, SettingThatCannotBeUsedStartsNothing) {
  SetEnv("PICVAULT_PROXY", "proxy.example:3128");
  form_->ListBox1->Add("kept");
  Harvest(viewer_->base(), true);
  // No WaitIdle comes first, because the refusal is complete when the click handler returns.
  EXPECT_FALSE(form_->Image2->isHidden());
  EXPECT_EQ(Status(),
            "environment: PICVAULT_PROXY=proxy.example:3128 is not a proxy address with its scheme "
            "(http://HOST:PORT, or https://, socks4://, socks4a://, socks5://, socks5h://)");
  EXPECT_EQ(form_->ListBox1->Lines(), V{"kept"});
  EXPECT_EQ(TThread::LiveCount(), 0);
  EXPECT_TRUE(viewer_->Requests().empty());
}

TEST_F(WindowTlsTest, WaitKeepsPagesApart) {
  testing::FaultyGallery gallery("bob", 3, 2, {});
  SetEnv("PICVAULT_WAIT", "0.2");
  SetEnv("PICVAULT_VIEWER_HOST", gallery.host().c_str());
  form_->Edit1->setText("bob");
  form_->Image2Click(form_->Image2);
  const bool idle = WaitIdle();
  // Cleared before the assertion, which returns from the test on failure; the fixture's destructor
  // does not unset this variable.
  UnsetEnv("PICVAULT_WAIT");
  ASSERT_TRUE(idle);
  EXPECT_EQ(form_->ListBox1->Lines(), gallery.AllAddresses());
  for (int page = 2; page <= 3; ++page) {
    // Compares first requests, page 2 with 1 and then 3 with 2; at(0) throws if a page was never
    // requested.
    EXPECT_GE(gallery.Requests(page).at(0) - gallery.Requests(page - 1).at(0),
              std::chrono::milliseconds(200));
  }
}

}  // namespace
}  // namespace picvault
