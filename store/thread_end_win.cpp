#include <windows.h>

#include <utility>
#include <vector>

#include "store/thread_end.h"

namespace picvault {

namespace {

using Ends = std::vector<std::pair<void (*)(void*), void*>>;

// A fiber-local slot, whose callback the system runs as each thread ends.
DWORD Slot() {
  static const DWORD slot = FlsAlloc([](void* ends) {
    if (ends == nullptr) return;
    for (const auto& [done, data] : *static_cast<Ends*>(ends)) done(data);
    delete static_cast<Ends*>(ends);
  });
  return slot;
}

}  // namespace

void AtThreadEnd(void (*done)(void*), void* data) {
  auto* ends = static_cast<Ends*>(FlsGetValue(Slot()));
  if (ends == nullptr) {
    ends = new Ends;
    FlsSetValue(Slot(), ends);
  }
  ends->emplace_back(done, data);
}

}  // namespace picvault
