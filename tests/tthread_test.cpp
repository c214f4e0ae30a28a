#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/qt_wait.h"
#include "toolkit/tthread.h"

namespace picvault {
namespace {

class LambdaThread : public TThread {
 public:
  explicit LambdaThread(std::function<void(LambdaThread&)> body) : body_(std::move(body)) {
    FreeOnTerminate = true;
  }
  using TThread::Queue;
  using TThread::Synchronize;

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(LambdaThread&)> body_;
};

// Bounded only so that a hang fails: 20,000 calls and waits take seconds under Wine, whose
// every wake-up of another thread is dear.
bool WaitForNoThreads() {
  return WaitUntil([] { return TThread::LiveCount() == 0; }, 60000);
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

TEST(TThread, QueuedCallsRunInTurnAndCountAsLiveUntilTheyHave) {
  auto order = std::make_shared<std::vector<int>>();  // touched on the UI thread only
  auto body_done = std::make_shared<std::atomic<bool>>(false);
  (new LambdaThread([order, body_done](LambdaThread& self) {
    self.Queue([order] {
      order->push_back(1);
      throw std::runtime_error("dropped");
    });
    self.Queue([order] { order->push_back(2); });
    *body_done = true;
  }))->Resume();
  // The thread ends without waiting for its calls, which the event loop has not run yet: each
  // still counts as live.
  for (int i = 0; i < 1000 && !*body_done; ++i) QThread::msleep(5);
  ASSERT_TRUE(*body_done);
  QThread::msleep(50);
  EXPECT_EQ(TThread::LiveCount(), 2);
  EXPECT_TRUE(order->empty());
  ASSERT_TRUE(WaitForNoThreads());
  EXPECT_EQ(*order, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace picvault
