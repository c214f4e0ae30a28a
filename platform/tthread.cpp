#include "platform/tthread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace picvault {

std::atomic<int> TThread::live_count_{0};

// Shared by the object and its thread, so that Resume may still touch it after the thread has
// run to its end and freed the object.
struct TThread::StartGate {
  std::mutex mutex;
  std::condition_variable cv;
  bool go = false;
  bool cancelled = false;
};

TThread::TThread() : gate_(std::make_shared<StartGate>()) {
  ++live_count_;
  try {
    thread_ = std::thread(&TThread::Run, this, gate_);
  } catch (...) {
    --live_count_;
    throw;
  }
}

TThread::~TThread() {
  if (thread_.joinable()) {
    // Deleted before it was resumed: let the thread end without running Execute.
    {
      std::lock_guard lock(gate_->mutex);
      gate_->cancelled = true;
    }
    gate_->cv.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void TThread::Resume() {
  const std::shared_ptr<StartGate> gate = gate_;
  {
    std::lock_guard lock(gate->mutex);
    gate->go = true;
  }
  gate->cv.notify_all();
}

void TThread::Run(std::shared_ptr<StartGate> gate) {
  {
    std::unique_lock lock(gate->mutex);
    gate->cv.wait(lock, [&] { return gate->go || gate->cancelled; });
    if (gate->cancelled) {
      --live_count_;
      return;
    }
  }
  try {
    Execute();
  } catch (...) {
    // Dropped without a word, as the thread's own error.
  }
  if (FreeOnTerminate) {
    thread_.detach();
    delete this;
  }
  --live_count_;
}

void TThread::Synchronize(const std::function<void()>& method) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) throw std::logic_error("Synchronize needs the application object");
  if (QThread::currentThread() == app->thread()) {
    method();
    return;
  }
  std::exception_ptr error;
  const bool queued = QMetaObject::invokeMethod(
      app,
      [&] {
        try {
          method();
        } catch (...) {
          error = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (!queued) throw std::runtime_error("cannot reach the user-interface thread");
  if (error) std::rethrow_exception(error);
}

}  // namespace picvault
