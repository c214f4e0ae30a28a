#pragma once

#include <gtest/gtest.h>

#include <QProgressBar>

#include <memory>

#include "app/form1.h"
#include "store/program_folder.h"
#include "tests/qt_wait.h"
#include "tests/test_support.h"
#include "toolkit/tthread.h"

namespace picvault::testing {

// A main window of its own, in a program folder of its own, for every test; at the end of a
// test every worker has ended.
template <typename Base = ::testing::Test>
class WithWindow : public Base {
 protected:
  void SetUp() override {
    OverrideProgramFolder(folder_.path().string());
    form_ = std::make_unique<TForm1>();
    Form1 = form_.get();
  }

  void TearDown() override {
    EXPECT_TRUE(WaitUntil([] { return TThread::LiveCount() == 0; }, 30000));
    Form1 = nullptr;
  }

  // Waits until the harvest has ended in the idle look and its last worker is gone.
  bool WaitIdle() {
    return WaitUntil([this] { return form_->PB1->isHidden() && TThread::LiveCount() == 0; }, 30000);
  }

  TempFolder folder_;
  std::unique_ptr<TForm1> form_;
};

}  // namespace picvault::testing
