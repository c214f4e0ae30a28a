#pragma once

#include <QMetaObject>
#include <QObject>
#include <QRunnable>
#include <QThreadPool>

#include <utility>

// Qt hands work between threads (its thread pool's queue, its event queue) under locks that
// ThreadSanitizer cannot see, Qt being built without it; what a closure captured would then be
// reported as raced. These calls make each hand-over visible to it: the giving thread releases a
// mark once the closure is in the memory the other thread reads, the taking thread acquires the
// mark before it reads the closure. Without ThreadSanitizer they are nothing.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace picvault {

namespace handoff_detail {
inline char mark;
inline void Give() {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(&mark);
#endif
}
inline void Take() {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(&mark);
#endif
}

// A closure that gives the mark each time it arrives in new memory (the last time: inside the
// object Qt queues) and takes it before it runs. Whichever thread lets go of Qt's last
// reference to it destroys it, the one that queued it or the one that ran it, so it is given
// back after the run and taken before it is destroyed.
template <typename Work>
struct Handed {
  explicit Handed(Work w) : work(std::move(w)) { Give(); }
  Handed(Handed&& other) noexcept : work(std::move(other.work)) { Give(); }
  Handed(const Handed&) = delete;
  ~Handed() { Take(); }
  void operator()() {
    Take();
    work();
    Give();
  }
  Work work;
};
}  // namespace handoff_detail

// Runs `work` on one of `pool`'s threads. The job is made here, not inside Qt, so that all of
// it is written before the mark is given; the mark is given again once it has run, for
// WaitForPool.
template <typename Work>
void StartInPool(QThreadPool& pool, Work work) {
  struct Job : QRunnable {
    explicit Job(Work w) : work(std::move(w)) {}
    void run() override {
      handoff_detail::Take();
      work();
      handoff_detail::Give();
    }
    Work work;
  };
  auto* job = new Job(std::move(work));  // the pool deletes it after its run
  handoff_detail::Give();
  pool.start(job);
}

// Waits, at most `msecs` (-1: as long as it takes), until every job started in `pool` has run;
// what they wrote is then the caller's to read. False when they had not by then.
inline bool WaitForPool(QThreadPool& pool, int msecs = -1) {
  const bool done = pool.waitForDone(msecs);
  if (done) handoff_detail::Take();
  return done;
}

// Runs `work` on `receiver`'s thread, from its event loop.
template <typename Work>
void QueueOn(QObject* receiver, Work work) {
  QMetaObject::invokeMethod(receiver, handoff_detail::Handed<Work>(std::move(work)),
                            Qt::QueuedConnection);
}

}  // namespace picvault
