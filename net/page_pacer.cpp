#include "net/page_pacer.h"

#include <condition_variable>
#include <random>

namespace picvault {

void PagePacer::AwaitTurn(const std::stop_token& stop) {
  if (wait_.most.count() <= 0) return;
  std::chrono::steady_clock::time_point due;
  {
    std::lock_guard lock(mutex_);
    if (!last_end_) return;
    thread_local std::mt19937 random{std::random_device{}()};
    const auto least = wait_.least.count(), most = wait_.most.count();
    due = *last_end_ +
          std::chrono::milliseconds(std::uniform_int_distribution<long long>(least, most)(random));
  }
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  never.wait_until(lock, stop, due, [] { return false; });
}

void PagePacer::FetchEnded() {
  std::lock_guard lock(mutex_);
  last_end_ = std::chrono::steady_clock::now();
}

}  // namespace picvault
