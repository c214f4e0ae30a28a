// The window's File > Save photos and Save photos to...: the listed photos saved by the same
// saver as the headless harvester's, shown in the progress bar and the status bar.

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>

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

using testing::PhotoBytes;
using testing::PhotoServer;
using testing::ReadFile;
using testing::ServedPhoto;
using V = std::vector<std::string>;
using testing::SetEnv;
using testing::UnsetEnv;

namespace fs = std::filesystem;

// Works with two servers: viewer_ gives the gallery page, and a PhotoServer made by each test
// gives the photos that page links to.
class WindowPhotosTest : public testing::WithWindow<::testing::Test> {
 protected:
  // Environment variables belong to the whole process and would reach the next test. They are
  // removed here, after TearDown has waited for the workers that may depend on them.
  ~WindowPhotosTest() override {
    UnsetEnv("PICVAULT_PHOTO_FOLDER");
    UnsetEnv("PICVAULT_VIEWER_HOST");
  }
  // bob's gallery: one page whose three photos are on `photos`.
  void HarvestBob(PhotoServer& photos) {
    // The handler holds photos by reference, so the gallery may be asked for only while the test's
    // PhotoServer exists.
    viewer_.server().Get("/n/bob", [&photos](const httplib::Request&, httplib::Response& res) {
      res.set_content(testing::GalleryPage(photos.base() + "/bob/p", 3, ""), "text/html");
    });
    viewer_.Start();
    SetEnv("PICVAULT_VIEWER_HOST", viewer_.host().c_str());
    form_->Edit1->setText("bob");
    form_->Image2Click(form_->Image2);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(form_->ListBox1->Count(), 3);
  }
  // The paths are those the harvested addresses lead to: prefix, index and the full-size ending
  // _7. All three photos are served alike.
  static std::map<std::string, ServedPhoto> Bob(ServedPhoto served = {}) {
    return {{"/bob/p0_7.jpg", served}, {"/bob/p1_7.jpg", served}, {"/bob/p2_7.jpg", served}};
  }
  std::string Status() const { return form_->StatusBar1->PanelText(0).toStdString(); }
  // Qt hands shortcuts and keys to the active window, so a test that sends keys calls this first.
  void Activate() {
    form_->show();
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  }

  testing::LoopbackServer viewer_;
  testing::TempFolder pictures_;
};

TEST_F(WindowPhotosTest, CtrlSSavesTheListsPhotosUnderAFreshFolder) {
  PhotoServer photos(Bob({.size = 5000}));
  HarvestBob(photos);
  // This folder does not exist yet; the saver has to make it, and the account's folder within it.
  SetEnv("PICVAULT_PHOTO_FOLDER", (pictures_.path() / "fresh").string());
  Activate();
  QTest::keyClick(form_.get(), Qt::Key_S, Qt::ControlModifier);
  // While they are saved, nothing else starts.
  EXPECT_FALSE(form_->SavePhotos1->isEnabled());
  EXPECT_FALSE(form_->PHOTOOFTHEDAY1->isEnabled());
  EXPECT_TRUE(form_->Image2->isHidden());
  ASSERT_TRUE(WaitUntil([&] { return Status() == "Saved 3 photos"; }, 10000)) << Status();
  const fs::path folder = pictures_.path() / "fresh" / "bob";
  for (int i = 0; i < 3; ++i) {
    const std::string name = "p" + std::to_string(i) + "_7.jpg";
    EXPECT_EQ(ReadFile(folder / name), PhotoBytes("/bob/" + name, 5000)) << name;
  }
  // The panel's text is short, and its hint gives the full folder.
  EXPECT_EQ(form_->StatusBar1->PanelHint(0).toStdString(), folder.string());
  EXPECT_EQ(form_->PB1->value(), 3);
  EXPECT_TRUE(form_->PB1->isHidden());
  EXPECT_TRUE(form_->SavePhotos1->isEnabled());
  EXPECT_TRUE(form_->PHOTOOFTHEDAY1->isEnabled());

  // Again: every photo is already there, and none is asked for.
  const std::size_t asked = photos.Requests().size();
  // Started from the menu item this time, which leads to the same save as the shortcut.
  form_->SavePhotos1->trigger();
  // The status cannot be waited for here, as it still reads "Saved 3 photos" from the first save.
  // The item coming back on marks the end.
  ASSERT_TRUE(WaitUntil([&] { return form_->SavePhotos1->isEnabled(); }, 10000));
  EXPECT_EQ(Status(), "Saved 3 photos");
  EXPECT_EQ(photos.Requests().size(), asked);
}

TEST_F(WindowPhotosTest, SaveToAsksForTheFolderAndEscapeStopsIt) {
  // A mebibyte for each photo, sent in chunks 20 ms apart, keeps the first one unfinished when
  // Escape arrives.
  PhotoServer photos(Bob({.size = 1u << 20, .chunk_delay = std::chrono::milliseconds(20)}));
  HarvestBob(photos);
  const fs::path chosen = pictures_.path() / "chosen";
  // Stands in for the folder dialog, which would block the test. The answer is used as it is: the
  // files go straight into it, with no folder for the account.
  form_->AskPhotoFolder = [&] { return QString::fromStdString(chosen.string()); };
  Activate();
  form_->SavePhotosTo1->trigger();
  // The .part file shows that the first photo has begun and is not complete, so the counts below
  // are 0 of 3.
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(chosen / "p0_7.jpg.part"); }, 10000));
  EXPECT_EQ(Status(), "Saving photos: 0 of 3");
  QTest::keyClick(form_.get(), Qt::Key_Escape);
  // Checked without a wait: the stop is shown by the time the key has been handled.
  EXPECT_EQ(Status(), "Stopped. Saved 0 of 3 photos");
  EXPECT_TRUE(form_->PB1->isHidden());
  EXPECT_TRUE(fs::exists(chosen / "p0_7.jpg.part"));  // kept for the next time
  EXPECT_FALSE(fs::exists(chosen / "p0_7.jpg"));
  EXPECT_TRUE(form_->SavePhotos1->isEnabled());

  // A cancelled folder dialog saves nothing.
  form_->AskPhotoFolder = [] { return QString(); };
  // An empty answer means the dialog was cancelled. The status line is still the one left by the
  // stopped save, which shows that no new one began.
  form_->SavePhotosTo1->trigger();
  EXPECT_EQ(Status(), "Stopped. Saved 0 of 3 photos");
}

TEST_F(WindowPhotosTest, SaveItemsAreOffWhileAHarvestRuns) {
  // Page 2 is never answered: the harvest runs until it is stopped.
  testing::HoldingGallery server;
  // HarvestBob is of no use here, since it waits for the harvest to end.
  SetEnv("PICVAULT_VIEWER_HOST", server.host().c_str());
  form_->Edit1->setText("bob");
  form_->Image2Click(form_->Image2);
  // Page 1's three lines are listed by now, and the harvest hangs on page 2.
  ASSERT_TRUE(WaitUntil([&] { return form_->ListBox1->Count() == 3; }, 10000));
  EXPECT_FALSE(form_->SavePhotos1->isEnabled());
  EXPECT_FALSE(form_->SavePhotosTo1->isEnabled());
  // The items come back on as soon as this returns, with no turn of the event loop between.
  form_->StopHarvests();
  EXPECT_TRUE(form_->SavePhotos1->isEnabled());
}

}  // namespace
}  // namespace picvault
