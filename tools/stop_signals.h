#pragma once

#include <memory>

// What stops the sample viewer: SIGINT and SIGTERM (on Windows, Ctrl+C, Ctrl+Break and a closed
// console window), waited for by a thread of its own. A file per system behind it.
class StopSignals {
 public:
  StopSignals();  // before any other thread exists: the signals go to Wait() alone
  ~StopSignals();
  // Returns once a stop was asked for, by a signal or by Wake().
  void Wait();
  void Wake();

  struct State;

 private:
  std::unique_ptr<State> state_;
};
