#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "cli/console.h"

namespace picvault::cli {

namespace {

void WriteAllTo(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

void PrepareStandardStreams() {}

void WriteStandardOutput(std::string_view text) {
  WriteAllTo(STDOUT_FILENO, text);
}

void WriteStandardError(std::string_view text) {
  WriteAllTo(STDERR_FILENO, text);
}

bool StandardErrorIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

struct StopOnSignal::State {
  std::stop_source source;
  std::atomic<int> received{0};
};

// Blocked in every thread (it is done before any other exists), so nothing else is
// interrupted; the thread that waits for them owns what it uses: it may still be starting when
// main returns and this object is gone (the process's exit ends it then).
StopOnSignal::StopOnSignal() : state_(std::make_shared<State>()) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([state = state_, set] {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      if (state->received.exchange(signal) == 0) {
        state->source.request_stop();
      } else if (signal == SIGINT) {
        _exit(128 + SIGINT);
      }
    }
  }).detach();
}

std::stop_token StopOnSignal::token() const {
  return state_->source.get_token();
}

int StopOnSignal::received() const {
  return state_->received.load();
}

}  // namespace picvault::cli
