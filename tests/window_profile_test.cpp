// The window with a viewer profile (PICVAULT_PROFILE), and with pages it must not take for a
// gallery's end.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QProgressBar>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/form1.h"
#include "tests/qt_printing.h"
#include "tests/test_support.h"
#include "tests/window_fixture.h"
#include "toolkit/controls.h"

namespace picvault {
namespace {

using testing::GalleryPage;
using testing::LoopbackServer;
using testing::PagePrefix;
using testing::ReadFile;
using testing::WriteFile;
using V = std::vector<std::string>;
using testing::SetEnv;
using testing::UnsetEnv;

// Each test adds its routes to server_, calls Start, and then Download. UseProfile may come at any
// point before the download that needs it.
class WindowProfileTest : public testing::WithWindow<::testing::Test> {
 protected:
  // The base part must still run: it waits for the workers and clears Form1, which would otherwise
  // point to a window about to go.
  void TearDown() override {
    UnsetEnv("PICVAULT_PROFILE");
    UnsetEnv("PICVAULT_RETRIES");
    WithWindow::TearDown();
  }
  // The window already exists when this is called, yet the next download goes by the new profile.
  // The path is kept because messages about a profile begin with it.
  void UseProfile(const std::string& text) {
    profile_ = (profiles_.path() / "viewer.profile").string();
    WriteFile(profile_, text);
    SetEnv("PICVAULT_PROFILE", profile_.c_str());
  }
  void Start() {
    server_.Start();
    SetEnv("PICVAULT_VIEWER_HOST", server_.host().c_str());
  }
  // Only starts the harvest; a test that wants its result calls WaitIdle next.
  void Download(const QString& name) {
    form_->Edit1->setText(name);
    form_->Image2Click(form_->Image2);
  }
  QString Status() const { return form_->StatusBar1->PanelText(0); }

  // Apart from the program folder, so a profile never lies among the result files.
  testing::TempFolder profiles_;
  std::string profile_;
  LoopbackServer server_;
};

TEST_F(WindowProfileTest, AnotherLayoutIsHarvestedWithItsProfile) {
  // bob has pages of 2 and 1 photos, daily one page of 3, and nobody an empty gallery.
  testing::ServeShelf(server_, {{{"bob", {2, 1}}, {"daily", {3}}}, {"nobody"}});
  Start();
  UseProfile(testing::kShelfProfile);
  Download("bob");
  ASSERT_TRUE(WaitIdle());
  V expected = testing::ShelfAddresses(server_.host(), "bob", 1, 2);
  // Page 2 holds a single photo, so its first address is all of it.
  expected.push_back(testing::ShelfAddresses(server_.host(), "bob", 2, 1)[0]);
  EXPECT_EQ(form_->ListBox1->Lines(), expected);
  EXPECT_EQ(ReadFile(folder_.path() / "bob.txt"), testing::Joined(expected));
  EXPECT_EQ(server_.Requests(), (V{"/u/bob/grid", "/u/bob/grid?after=c2"}));

  // The profile decides which account this command asks for: here it is daily, where the default
  // rules ask for photooftheday.
  form_->PHOTOOFTHEDAY1Click(form_->PHOTOOFTHEDAY1);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(form_->Edit1->text(), "daily");
  // As Pod does, after the lines listed before.
  for (const auto& a : testing::ShelfAddresses(server_.host(), "daily", 1, 3)) {
    expected.push_back(a);
  }
  // Six lines: bob's three, still in the list, and then the three of daily.
  EXPECT_EQ(ReadFile(folder_.path() / "daily.txt"), testing::Joined(expected));

  Download("nobody");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Status(), "The gallery is empty");
  // An empty gallery leaves no result file, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "nobody.txt"));
}

TEST_F(WindowProfileTest, ProfileThatCannotBeUsedStartsNothing) {
  // The server could answer for bob, so an empty request log proves that the window asked for
  // nothing.
  testing::ServeGalleries(server_, {{{"bob", {2}}}, {}});
  Start();
  UseProfile("name = x\ngallery = /n/{account}\nnext = /n/{account}/?{marker}\nphoto = a\n");
  Download("bob");
  EXPECT_EQ(Status().toStdString(),
            profile_ + ":4: the profile has no next_link line (it is required)");
  EXPECT_FALSE(form_->Image2->isHidden());
  // The other commands are refused as well. Had this one started, the name field would read
  // popular.
  form_->POPULAR1Click(form_->POPULAR1);
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(form_->Edit1->text(), "bob");
}

// A first page that is not understood is said, and kept for a look; the old list stays.
TEST_F(WindowProfileTest, FirstPageNotUnderstoodIsSaidAndKept) {
  server_.server().Get("/n/bob", [](const httplib::Request&, httplib::Response& res) {
    // Neither a photo nor a next link, in markup that the default rules do not know.
    res.set_content("<html><body><div class=\"feed-v2\"></div></body></html>", "text/html");
  });
  Start();
  WriteFile(folder_.path() / "bob.txt", "old\r\n");
  Download("bob");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Status(), "Nothing found on page 1: not read as default expects");
  const std::string hint = form_->StatusBar1->PanelHint(0).toStdString();
  EXPECT_TRUE(hint.starts_with("page 1 holds no photo and no next-page link: ")) << hint;
  // The status has room for the short reason only; the hint also says where the kept page lies.
  EXPECT_NE(hint.find((folder_.path() / "bob.page1.html").string()), std::string::npos) << hint;
  EXPECT_EQ(ReadFile(folder_.path() / "bob.page1.html"),
            "<html><body><div class=\"feed-v2\"></div></body></html>\r\n");
  EXPECT_EQ(ReadFile(folder_.path() / "bob.txt"), "old\r\n");
}

// A challenge in place of page 2 is tried again, then fails the harvest as a failed page does,
// saying why; so does a pattern that costs too much on a page.
TEST_F(WindowProfileTest, ChallengeAndCostlyPageFailTheHarvest) {
  // One route for both accounts. Without npk it gives page 1, with two photos and a link on; with
  // npk it gives walled a challenge and any other account the costly text.
  server_.server().Get(R"(/n/(\w+)/?)", [](const httplib::Request& req, httplib::Response& res) {
    const std::string account = req.matches[1];
    if (!req.has_param("npk")) {
      res.set_content(GalleryPage(PagePrefix(account, 1), 2, "npk=2"), "text/html");
    } else if (account == "walled") {
      res.set_content("<title>Just a moment...</title>", "text/html");
    } else {
      res.set_content(std::string(40, 'x') + "\ny\n", "text/html");
    }
  });
  Start();
  // This challenge never passes, so more retries would only make the test wait longer.
  SetEnv("PICVAULT_RETRIES", "1");
  Download("walled");
  ASSERT_TRUE(WaitIdle());
  // The error line stands alone in the list, while the file below still has page 1's addresses.
  EXPECT_EQ(form_->ListBox1->Lines(), V{"Download Error."});
  EXPECT_EQ(Status(), "page 2: the viewer answered with a challenge or rate-limit page");
  EXPECT_EQ(ReadFile(folder_.path() / "walled.txt"),
            testing::Joined(testing::FullSizeAddresses(PagePrefix("walled", 1), 2)));

  UseProfile(
      "name = slow\ngallery = /n/{account}?vm=grid\nnext = /n/{account}/?{marker}&vm=grid\n"
      "photo = src=\"https?://.*_6.jpg|(x+x+)+y\nphoto_rewrite = src=\" =>\n"
      "photo_rewrite = _6. => _7.\nnext_link = npk=.*rel=\"next\">\n"
      "next_rewrite = \" rel=\"next\"> =>\n");
  Download("costly");
  ASSERT_TRUE(WaitIdle());
  // Still one line: the error from the walled run does not pile up under this one.
  EXPECT_EQ(form_->ListBox1->Lines(), V{"Download Error."});
  EXPECT_EQ(Status(), "page 2: the photo pattern of slow is too costly for this page");
}

}  // namespace
}  // namespace picvault
