#include "engine/job_runner.h"

#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace picvault {

namespace {

// Finishes the harvests whose pages are all read, one after another on a thread of its own.
class Finisher {
 public:
  // `done` is called under `done_mutex`, which every caller of `done` holds.
  Finisher(const JobDone& done, std::mutex& done_mutex)
      : done_(done), done_mutex_(done_mutex), thread_([this] { Work(); }) {}
  ~Finisher() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    ready_.notify_one();
    thread_.join();
  }
  Finisher(const Finisher&) = delete;
  Finisher& operator=(const Finisher&) = delete;

  void Add(std::size_t index, PagesRead pages) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back({index, std::move(pages)});
      ++unheard_;
    }
    ready_.notify_one();
  }

  // Every job given has been heard: one that ends now may be heard before none of them.
  bool AllHeard() {
    std::lock_guard lock(mutex_);
    return unheard_ == 0;
  }

 private:
  struct Ended {
    std::size_t index;
    PagesRead pages;
  };

  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Ended ended = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      const Outcome outcome = ended.pages.Finish();
      {
        std::lock_guard done_lock(done_mutex_);
        done_(ended.index, ended.pages.job(), outcome);
      }
      lock.lock();
      --unheard_;
    }
  }

  const JobDone& done_;
  std::mutex& done_mutex_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Ended> queue_;
  std::size_t unheard_ = 0;  // given and not yet heard
  bool closing_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

// The processors this process may run on.
std::size_t Processors() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
#endif
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace

void RunJobs(std::size_t count, int at_once, const ReadJob& read, const JobDone& done,
             Readying readying_jobs) {
  std::mutex done_mutex;
  // One job ends where it ran: there is nothing to begin meanwhile.
  std::optional<Finisher> finisher;
  if (count > 1) finisher.emplace(done, done_mutex);
  FetchTurns turns(at_once);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next++) < count;) {
      std::optional<PagesRead> pages = read(i, turns);
      if (!pages) continue;
      // Handing over a job with nothing to wait for costs more thread wake-ups than it saves;
      // it goes all the same behind those handed over before, so that the jobs are heard in
      // the order they ended.
      if (finisher && (pages->WritesAtFinish() || !finisher->AllHeard())) {
        finisher->Add(i, std::move(*pages));
      } else {
        const Outcome outcome = pages->Finish();
        std::lock_guard done_lock(done_mutex);
        done(i, pages->job(), outcome);
      }
    }
  };
  // Jobs get ready beside those fetching while there are processors for them; on a machine with
  // few, more threads would only take turns on the same ones. One at a time, the jobs go in
  // their order, as a list of them is read.
  const std::size_t fetching = std::max(at_once, 1);
  const std::size_t processors = Processors();
  const std::size_t readying =
      readying_jobs == Readying::kInTurn || fetching == 1 || processors <= fetching
          ? 0
          : std::min(fetching, processors - fetching);
  const std::size_t workers = std::min(fetching + readying, count);
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work);
  work();
  for (auto& thread : threads) thread.join();
  finisher.reset();  // every job's end written out before the caller hears it has returned
}

}  // namespace picvault
