#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace picvault {

// A thread object in the manner the window's workers need:
// - it is created suspended: an operating-system thread is bound to it (creating one throws
//   std::system_error when the system refuses) but runs Execute only after Resume;
// - with FreeOnTerminate the object deletes itself once Execute has returned;
// - an error leaving Execute is caught and dropped with the object;
// - Synchronize runs a method on the user-interface thread while this thread waits for it.
class TThread {
 public:
  TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  virtual ~TThread();

  void Resume();

  bool FreeOnTerminate = false;

  // Threads of this class that have been created and not yet ended, with the calls they queued
  // that have not yet run.
  static int LiveCount() { return live_count_.load(); }

 protected:
  virtual void Execute() = 0;

  // Queues `method` for the user-interface thread's event loop, wakes the loop, and blocks until
  // the method has run there, in queue order with the other threads' calls. An error the method
  // throws is caught on the user-interface thread and thrown again here. Called on the
  // user-interface thread itself, it simply runs the method.
  static void Synchronize(const std::function<void()>& method);
  // Queues `method` as Synchronize does, without waiting for it: the thread may end before it
  // has run. It counts as a live thread until then, so whoever waits for the threads to end
  // also waits for their last calls. An error it throws on the event loop is dropped. Called
  // on the user-interface thread itself, it simply runs the method.
  static void Queue(std::function<void()> method);

 private:
  // Sets up the hand-over to the user-interface thread; called there, by the first constructor.
  static void PrepareSynchronize();

  struct StartGate;
  void Run(const std::shared_ptr<StartGate>& gate);

  std::shared_ptr<StartGate> gate_;
  static std::atomic<int> live_count_;
};

}  // namespace picvault
