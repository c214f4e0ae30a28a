/*
 * Turns console control events into one event object that Wait() blocks on and Wake() sets as
 * well.
 */
#include <windows.h>

#include "tools/stop_signals.h"

struct StopSignals::State {
  // Manual reset: once set it stays set, so a stop asked for before Wait() still ends it.
  HANDLE asked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

namespace {

HANDLE stop_event = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD) {
  SetEvent(stop_event);
  return TRUE;
}

}  // namespace

StopSignals::StopSignals() : state_(std::make_unique<State>()) {
  stop_event = state_->asked;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopSignals::~StopSignals() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  CloseHandle(state_->asked);
}

void StopSignals::Wait() {
  WaitForSingleObject(state_->asked, INFINITE);
}

void StopSignals::Wake() {
  SetEvent(state_->asked);
}
