/*
 * Blocks SIGINT and SIGTERM for sigwait to collect; threads created later inherit the mask.
 */
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "tools/stop_signals.h"

struct StopSignals::State {
  sigset_t set;
};

StopSignals::StopSignals() : state_(std::make_unique<State>()) {
  sigemptyset(&state_->set);
  sigaddset(&state_->set, SIGINT);
  sigaddset(&state_->set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &state_->set, nullptr);
}

StopSignals::~StopSignals() = default;

void StopSignals::Wait() {
  int signal_number = 0;
  sigwait(&state_->set, &signal_number);
}

void StopSignals::Wake() {
  // Blocked, the signal stays pending for the process even if Wait() has not started.
  kill(getpid(), SIGTERM);
}
