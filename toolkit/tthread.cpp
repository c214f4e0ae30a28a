#include "toolkit/tthread.h"

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace picvault {

std::atomic<int> TThread::live_count_{0};

namespace {

// Operating-system threads kept for the next thread object once theirs has ended: a harvest
// runs one thread object per page, and a thread that is kept also keeps what it built up (its
// fetch handle), which costs more to make than the page takes to read.
class ThreadPool {
 public:
  struct Slot {
    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> job;
  };

  // An idle thread, or a new one, kept for a job given later: a thread object is bound to its
  // thread when made but wakes it only when it starts. Throws std::system_error when no
  // thread can be had.
  std::shared_ptr<Slot> Take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        std::shared_ptr<Slot> slot = std::move(idle_.back());
        idle_.pop_back();
        return slot;
      }
    }
    auto slot = std::make_shared<Slot>();
    std::thread(&ThreadPool::Loop, this, slot).detach();
    return slot;
  }

  // Runs `job` on the thread of `slot`; an empty job gives the thread back unused.
  void Give(const std::shared_ptr<Slot>& slot, std::function<void()> job) {
    {
      std::lock_guard lock(slot->mutex);
      slot->job = job ? std::move(job) : [] {};
    }
    slot->wake.notify_one();
  }

 private:
  static constexpr std::size_t kMaxIdle = 4;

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
  std::shared_ptr<ThreadPool::Slot> slot;  // the thread kept for the object until it starts
  std::mutex mutex;
  std::condition_variable cv;
  bool go = false;
  bool cancelled = false;
  bool finished = false;  // the thread has let go of the object
};

TThread::TThread() : gate_(std::make_shared<StartGate>()) {
  PrepareSynchronize();
  gate_->slot = Pool().Take();
  ++live_count_;
}

TThread::~TThread() {
  if (FreeOnTerminate && gate_->go) return;  // deleted by its own thread, which is done with it
  // Deleted by its owner: the thread of one never resumed goes back unused; one that runs is
  // waited for.
  std::unique_lock lock(gate_->mutex);
  if (gate_->slot) {
    Pool().Give(std::exchange(gate_->slot, nullptr), nullptr);
    --live_count_;
    return;
  }
  gate_->cancelled = true;
  gate_->cv.notify_all();
  gate_->cv.wait(lock, [&] { return gate_->finished; });
}

void TThread::Resume() {
  const std::shared_ptr<StartGate> gate = gate_;
  std::shared_ptr<ThreadPool::Slot> slot;
  {
    std::lock_guard lock(gate->mutex);
    gate->go = true;
    slot = std::exchange(gate->slot, nullptr);
  }
  if (slot) Pool().Give(slot, [this, gate] { Run(gate); });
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

// One call handed to the user-interface thread.
struct Handover {
  const std::function<void()>* method;
  std::function<void()> queued;  // the method of a call nobody waits for
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  std::exception_ptr error;
};

// The calls waiting for the user-interface thread, in the order they came. A worker queues its
// call here and posts a bare wake-up to the event loop, which runs every call queued.
// Everything a call carries passes through this queue's mutex, so whatever a worker wrote
// before its call is seen by the method, and whatever the method wrote is seen by the worker
// after its wait, also by race detectors, which cannot look inside Qt's own event queue.
class CallQueue : public QObject {
  Q_OBJECT

 public:
  void Post(std::shared_ptr<Handover> call) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
    }
    QMetaObject::invokeMethod(this, "RunQueued", Qt::QueuedConnection);
  }

 private slots:
  void RunQueued() {
    for (;;) {
      std::shared_ptr<Handover> call;
      {
        std::lock_guard lock(mutex_);
        if (calls_.empty()) return;
        call = std::move(calls_.front());
        calls_.pop_front();
      }
      std::exception_ptr error;
      try {
        (*call->method)();
      } catch (...) {
        error = std::current_exception();
      }
      if (call->queued) continue;  // nobody waits for it; its error is dropped
      {
        std::lock_guard lock(call->mutex);
        call->error = std::move(error);
        call->done = true;
      }
      call->done_changed.notify_all();
    }
  }

 private:
  std::mutex mutex_;
  std::deque<std::shared_ptr<Handover>> calls_;
};

std::atomic<CallQueue*> call_queue{nullptr};

}  // namespace

void TThread::PrepareSynchronize() {
  if (call_queue.load() != nullptr) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() != app->thread()) {
    throw std::logic_error("threads are first created on the user-interface thread");
  }
  call_queue.store(
      new CallQueue);  // kept to the end of the process, as workers may outlive the loop
}

namespace {

// The queue a call from this thread goes through to the user-interface thread; none when this
// is the user-interface thread, which runs the call itself.
CallQueue* QueueFromThisThread(const char* who) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) throw std::logic_error(std::string(who) + " needs the application object");
  if (QThread::currentThread() == app->thread()) return nullptr;
  CallQueue* queue = call_queue.load();
  if (queue == nullptr) throw std::logic_error(std::string(who) + " before any thread was created");
  return queue;
}

}  // namespace

void TThread::Queue(std::function<void()> method) {
  CallQueue* queue = QueueFromThisThread("Queue");
  if (queue == nullptr) {
    method();
    return;
  }
  auto call = std::make_shared<Handover>();
  // What the method holds goes right after it ran, before the call counts as run.
  call->queued = [method = std::move(method)]() mutable {
    struct Ran {
      std::function<void()>& method;
      ~Ran() {
        method = nullptr;
        --live_count_;
      }
    } ran{method};
    method();
  };
  call->method = &call->queued;
  ++live_count_;
  queue->Post(std::move(call));
}

void TThread::Synchronize(const std::function<void()>& method) {
  CallQueue* queue = QueueFromThisThread("Synchronize");
  if (queue == nullptr) {
    method();
    return;
  }
  auto call = std::make_shared<Handover>();
  call->method = &method;
  queue->Post(call);
  std::unique_lock lock(call->mutex);
  call->done_changed.wait(lock, [&] { return call->done; });
  // Taken out under the lock, so the error lives on this thread only from here on.
  std::exception_ptr error = std::move(call->error);
  lock.unlock();
  if (error) std::rethrow_exception(error);
}

}  // namespace picvault

#include "tthread.moc"
