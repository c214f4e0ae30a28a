#include "platform/tthread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace picvault {

std::atomic<int> TThread::live_count_{0};

namespace {

// Operating-system threads kept for the next thread object once theirs has ended: a harvest
// runs one thread object per page, and a thread that is kept also keeps what it built up (its
// fetch handle), which costs more to make than the page takes to read.
class ThreadPool {
 public:
  // Runs `job` on an idle thread, or on a new one. Throws std::system_error when no thread
  // can be had.
  void Run(std::function<void()> job) {
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        slot = std::move(idle_.back());
        idle_.pop_back();
      }
    }
    if (!slot) {
      slot = std::make_shared<Slot>();
      std::thread(&ThreadPool::Loop, this, slot).detach();
    }
    {
      std::lock_guard lock(slot->mutex);
      slot->job = std::move(job);
    }
    slot->wake.notify_one();
  }

 private:
  static constexpr std::size_t kMaxIdle = 4;

  struct Slot {
    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> job;
  };

  void Loop(const std::shared_ptr<Slot>& slot) {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(slot->mutex);
        slot->wake.wait(lock, [&] { return static_cast<bool>(slot->job); });
        job = std::move(slot->job);
        slot->job = nullptr;
      }
      job();
      job = nullptr;  // whatever the job held goes before the thread waits again
      std::lock_guard lock(mutex_);
      if (idle_.size() >= kMaxIdle) return;
      idle_.push_back(slot);
    }
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<Slot>> idle_;
};

// Never destroyed: detached threads may still use it while the process ends.
ThreadPool& Pool() {
  static ThreadPool* pool = new ThreadPool;
  return *pool;
}

}  // namespace

// Shared by the object and its thread, so that Resume may still touch it after the thread has
// run to its end and freed the object.
struct TThread::StartGate {
  std::mutex mutex;
  std::condition_variable cv;
  bool go = false;
  bool cancelled = false;
  bool finished = false;  // the thread has let go of the object
};

TThread::TThread() : gate_(std::make_shared<StartGate>()) {
  ++live_count_;
  try {
    Pool().Run([this, gate = gate_] { Run(gate); });
  } catch (...) {
    --live_count_;
    throw;
  }
}

TThread::~TThread() {
  if (FreeOnTerminate && gate_->go) return;  // deleted by its own thread, which is done with it
  // Deleted by its owner: a thread never resumed ends without running Execute; one that runs
  // is waited for.
  std::unique_lock lock(gate_->mutex);
  gate_->cancelled = true;
  gate_->cv.notify_all();
  gate_->cv.wait(lock, [&] { return gate_->finished; });
}

void TThread::Resume() {
  const std::shared_ptr<StartGate> gate = gate_;
  {
    std::lock_guard lock(gate->mutex);
    gate->go = true;
  }
  gate->cv.notify_all();
}

void TThread::Run(const std::shared_ptr<StartGate>& gate) {
  bool execute = false;
  {
    std::unique_lock lock(gate->mutex);
    gate->cv.wait(lock, [&] { return gate->go || gate->cancelled; });
    execute = gate->go && !gate->cancelled;
  }
  if (execute) {
    try {
      Execute();
    } catch (...) {
      // Dropped without a word, as the thread's own error.
    }
  }
  if (execute && FreeOnTerminate) delete this;
  --live_count_;
  {
    std::lock_guard lock(gate->mutex);
    gate->finished = true;
  }
  gate->cv.notify_all();
}

namespace {

// One call handed to the user-interface thread. The waiting thread and the event loop meet on
// this mutex, so every write before the call is seen by the method and every write of the
// method is seen after the wait (also by race detectors, which cannot look inside Qt).
struct Handover {
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  std::exception_ptr error;
};

// Runs the method once on the event loop; if the event is dropped unrun (the loop is gone),
// releases the waiting thread with an error instead of leaving it waiting for ever.
class QueuedCall {
 public:
  QueuedCall(std::shared_ptr<Handover> handover, const std::function<void()>* method)
      : handover_(std::move(handover)), method_(method) {}
  QueuedCall(QueuedCall&& other) noexcept
      : handover_(std::move(other.handover_)), method_(other.method_) {}
  QueuedCall(const QueuedCall&) = delete;
  QueuedCall& operator=(const QueuedCall&) = delete;
  QueuedCall& operator=(QueuedCall&&) = delete;

  ~QueuedCall() {
    if (handover_) Finish(std::make_exception_ptr(std::runtime_error("the user-interface thread has ended")));
  }

  void operator()() {
    { std::lock_guard lock(handover_->mutex); }  // sees what the waiting thread wrote
    std::exception_ptr error;
    try {
      (*method_)();
    } catch (...) {
      error = std::current_exception();
    }
    Finish(error);
  }

 private:
  void Finish(std::exception_ptr error) {
    const std::shared_ptr<Handover> handover = std::move(handover_);
    {
      std::lock_guard lock(handover->mutex);
      handover->error = std::move(error);
      handover->done = true;
    }
    handover->done_changed.notify_all();
  }

  std::shared_ptr<Handover> handover_;
  const std::function<void()>* method_;
};

}  // namespace

void TThread::Synchronize(const std::function<void()>& method) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) throw std::logic_error("Synchronize needs the application object");
  if (QThread::currentThread() == app->thread()) {
    method();
    return;
  }
  auto handover = std::make_shared<Handover>();
  std::unique_lock lock(handover->mutex);
  QMetaObject::invokeMethod(app, QueuedCall(handover, &method), Qt::QueuedConnection);
  handover->done_changed.wait(lock, [&] { return handover->done; });
  if (handover->error) std::rethrow_exception(handover->error);
}

}  // namespace picvault
