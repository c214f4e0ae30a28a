#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/tthread.h"
#include "tests/qt_wait.h"

namespace picvault {
namespace {

class LambdaThread : public TThread {
 public:
  explicit LambdaThread(std::function<void(LambdaThread&)> body) : body_(std::move(body)) {
    FreeOnTerminate = true;
  }
  using TThread::Synchronize;

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(LambdaThread&)> body_;
};

bool WaitForNoThreads() {
  return WaitUntil([] { return TThread::LiveCount() == 0; }, 10000);
}

TEST(TThread, SynchronizeRunsOnTheUiThreadAndReturnsItsError) {
  auto seen = std::make_shared<std::string>();
  auto ran_on_ui = std::make_shared<bool>(false);
  auto* thread = new LambdaThread([seen, ran_on_ui](LambdaThread& self) {
    try {
      self.Synchronize([ran_on_ui] {
        *ran_on_ui = QThread::currentThread() == QCoreApplication::instance()->thread();
        throw std::runtime_error("boom");
      });
    } catch (const std::exception& e) {
      *seen = e.what();
    }
  });
  EXPECT_EQ(TThread::LiveCount(), 1);
  thread->Resume();
  ASSERT_TRUE(WaitForNoThreads());
  EXPECT_TRUE(*ran_on_ui);
  EXPECT_EQ(*seen, "boom");
}

TEST(TThread, ErrorLeavingExecuteIsDroppedAndTheThreadFreesItself) {
  auto* thread = new LambdaThread([](LambdaThread& self) {
    self.Synchronize([] { throw std::runtime_error("from the handler"); });
  });
  thread->Resume();
  EXPECT_TRUE(WaitForNoThreads());
}

TEST(TThread, RunsNothingBeforeResume) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  {
    LambdaThread thread([ran](LambdaThread&) { *ran = true; });
    thread.FreeOnTerminate = false;
  }  // deleted while suspended
  EXPECT_FALSE(*ran);
  EXPECT_EQ(TThread::LiveCount(), 0);
}

TEST(TThread, ManyWorkersSynchronizeInTurn) {
  auto total = std::make_shared<int>(0);  // touched on the UI thread only
  for (int i = 0; i < 20; ++i) {
    (new LambdaThread([total](LambdaThread& self) {
      for (int j = 0; j < 100; ++j) self.Synchronize([total] { ++*total; });
    }))->Resume();
  }
  ASSERT_TRUE(WaitForNoThreads());
  EXPECT_EQ(*total, 2000);
}

TEST(TThread, WindowStaysResponsiveUnderAFloodOfCalls) {
  constexpr int kCalls = 20000;
  auto handled = std::make_shared<int>(0);  // touched on the UI thread only
  (new LambdaThread([handled](LambdaThread& self) {
    for (int i = 0; i < kCalls; ++i) self.Synchronize([handled] { ++*handled; });
  }))->Resume();
  // A timer set now fires while the flood still runs: the calls do not starve the event loop.
  int handled_when_timer_fired = -1;
  QTimer::singleShot(1, [&] { handled_when_timer_fired = *handled; });
  ASSERT_TRUE(WaitForNoThreads());
  EXPECT_EQ(*handled, kCalls);
  EXPECT_GE(handled_when_timer_fired, 0);
  EXPECT_LT(handled_when_timer_fired, kCalls);
}

}  // namespace
}  // namespace picvault
