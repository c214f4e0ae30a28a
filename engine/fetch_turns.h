#pragma once

#include <algorithm>
#include <semaphore>

namespace picvault {

// How many harvests fetch at once. The harvests waiting for a turn get ready meanwhile (the
// result file's lock, what earlier runs left), so that a turn given back is taken by one that
// asks for its page at once: a harvest of one page spends about as long getting ready as
// fetching it.
class FetchTurns {
 public:
  explicit FetchTurns(int at_once) : free_(std::max(at_once, 1)) {}
  FetchTurns(const FetchTurns&) = delete;
  FetchTurns& operator=(const FetchTurns&) = delete;

  // One turn, taken as it is made (waiting for one to be free) and given back as it goes.
  class Held {
   public:
    explicit Held(FetchTurns& turns) : turns_(turns) { turns_.free_.acquire(); }
    ~Held() { turns_.free_.release(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    FetchTurns& turns_;
  };

 private:
  std::counting_semaphore<> free_;
};

}  // namespace picvault
