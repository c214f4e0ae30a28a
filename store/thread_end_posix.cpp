/*
 * Keeps each thread's callbacks in a list behind one pthread key, whose destructor runs them in
 * the order added.
 */
#include <pthread.h>

#include <utility>
#include <vector>

#include "store/thread_end.h"

namespace picvault {

namespace {

using Ends = std::vector<std::pair<void (*)(void*), void*>>;

pthread_key_t Key() {
  static const pthread_key_t key = [] {
    pthread_key_t k;
    // Not called for a thread whose value is null, so ends needs no check.
    pthread_key_create(&k, [](void* ends) {
      for (const auto& [done, data] : *static_cast<Ends*>(ends)) done(data);
      delete static_cast<Ends*>(ends);
    });
    return k;
  }();
  return key;
}

}  // namespace

void AtThreadEnd(void (*done)(void*), void* data) {
  auto* ends = static_cast<Ends*>(pthread_getspecific(Key()));
  if (ends == nullptr) {
    ends = new Ends;
    pthread_setspecific(Key(), ends);
  }
  ends->emplace_back(done, data);
}

}  // namespace picvault
