// The window's harvest on a network that fails now and then, and the keys that start and stop
// it.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QProgressBar>
#include <QTest>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/form1.h"
#include "harvest/harvest_state.h"
#include "tests/qt_printing.h"
#include "tests/qt_wait.h"
#include "tests/test_support.h"
#include "tests/window_fixture.h"
#include "toolkit/controls.h"
#include "toolkit/tthread.h"

namespace picvault {
namespace {

using testing::Fault;
using testing::FaultyGallery;
using testing::ReadFile;
using V = std::vector<std::string>;
using testing::Joined;
using testing::SetEnv;
using testing::UnsetEnv;

class ResilienceTest : public testing::WithWindow<::testing::Test> {
 protected:
  void Harvest(const std::string& host, const QString& name) {
    SetEnv("PICVAULT_VIEWER_HOST", host.c_str());
    form_->Edit1->setText(name);
    form_->Image2Click(form_->Image2);
  }
  QString Status() const { return form_->StatusBar1->PanelText(0); }
};

TEST_F(ResilienceTest, FortyPagesThroughPassingFaultsGiveTheExactList) {
  FaultyGallery gallery("bob", 40, 5,
                        {{5, {Fault::Status503}},
                         {12, {Fault::Status429, Fault::Status500}},
                         {20, {Fault::ResetMidBody}},
                         {27, {Fault::CloseBeforeAnswer, Fault::Status503}},
                         {34, {Fault::Status500}},
                         {40, {Fault::ResetMidBody, Fault::CloseBeforeAnswer}}});
  Harvest(gallery.host(), "bob");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(form_->ListBox1->Lines(), gallery.AllAddresses());
  EXPECT_EQ(ReadFile(folder_.path() / "bob.txt"), Joined(gallery.AllAddresses()));
  EXPECT_EQ(Status(), "Result : 200");
  EXPECT_EQ(gallery.Requests(12).size(), 3u);
}

TEST_F(ResilienceTest, RetryWaitIsShownUntilTheNextCount) {
  FaultyGallery gallery("bob", 2, 3, {{2, {Fault::Status503}}}, "1");
  Harvest(gallery.host(), "bob");
  ASSERT_TRUE(WaitUntil([&] { return Status() == "page 2: HTTP 503; retry 1 of 4 in 1 s"; }, 10000))
      << Status().toStdString();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Status(), "Result : 6");
}

TEST_F(ResilienceTest, PageOverTheLimitFailsAndKeepsThePreviousPage) {
  testing::LoopbackServer server;
  testing::ServeBigPage(server, "big", 2u << 20, 10);
  server.Start();
  testing::WriteFile(folder_.path() / "InstaTemp.tmp", "previous page");
  SetEnv("PICVAULT_MAX_PAGE_MB", "1");
  Harvest(server.host(), "big");
  const bool idle = WaitIdle();
  UnsetEnv("PICVAULT_MAX_PAGE_MB");
  ASSERT_TRUE(idle);
  EXPECT_EQ(form_->ListBox1->Lines(), V{"Download Error."});
  EXPECT_EQ(ReadFile(folder_.path() / "InstaTemp.tmp"), "previous page");
  EXPECT_EQ(folder_.FileNames(), V{"InstaTemp.tmp"});
  EXPECT_LE(server.Requests().size(), 1u);  // never tried again
}

TEST_F(ResilienceTest, EscapeStopsTheRunningHarvestAndKeepsWhatWasFound) {
  // Page 2 is never answered: the harvest waits in its fetch until it is stopped.
  testing::HoldingGallery server;
  form_->show();
  form_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  QTest::keyClick(form_.get(), Qt::Key_Escape);  // nothing runs: nothing happens
  EXPECT_EQ(Status(), "");

  Harvest(server.host(), "bob");
  ASSERT_TRUE(WaitUntil([&] { return form_->ListBox1->Lines().size() == 3; }, 10000));
  QTest::keyClick(form_->Edit1, Qt::Key_Escape);
  EXPECT_TRUE(form_->PB1->isHidden());
  EXPECT_FALSE(form_->Image2->isHidden());
  EXPECT_EQ(Status(), "Stopped. Result : 3");
  // The fetch is called off at once and its worker ends without a word to the window.
  EXPECT_TRUE(WaitUntil([] { return TThread::LiveCount() == 0; }, 3000));
  QTest::qWait(50);
  EXPECT_EQ(Status(), "Stopped. Result : 3");
  EXPECT_EQ(form_->ListBox1->Lines(), testing::FullSizeAddresses(testing::PagePrefix("bob", 1), 3));
  EXPECT_EQ(ReadFile(folder_.path() / "bob.txt"),
            Joined(testing::FullSizeAddresses(testing::PagePrefix("bob", 1), 3)));
}

TEST_F(ResilienceTest, EnterInTheNameFieldStartsTheDownload) {
  FaultyGallery gallery("ann", 2, 2, {});
  SetEnv("PICVAULT_VIEWER_HOST", gallery.host().c_str());
  form_->Edit1->setText("ann");
  QTest::keyClick(form_->Edit1, Qt::Key_Return);
  EXPECT_TRUE(form_->Image2->isHidden());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(form_->ListBox1->Lines(), gallery.AllAddresses());
  // Status panel 0's tooltip tells where the list went.
  EXPECT_EQ(form_->StatusBar1->PanelHint(0).toStdString(), folder_.slash() + "ann.txt");
}

}  // namespace
}  // namespace picvault
