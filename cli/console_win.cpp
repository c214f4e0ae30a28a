#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "cli/console.h"
#include "text/utf16.h"

namespace picvault::cli {

namespace {

void WriteAllTo(DWORD which, std::string_view text) {
  const HANDLE out = GetStdHandle(which);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20));
    if (!WriteFile(out, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

UINT output_code_page = 0;

void RestoreCodePage() {
  if (output_code_page != 0) SetConsoleOutputCP(output_code_page);
}

}  // namespace

std::vector<std::string> ProgramArguments(int, char**) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) {
    args.push_back(Utf8FromUtf16(reinterpret_cast<const char16_t*>(wide[i])));
  }
  LocalFree(wide);
  return args;
}

void PrepareStandardStreams() {
  // The C library's streams in text mode would put a CR before every LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // A console shows what comes as UTF-8 while the program runs, and the sequences that redraw
  // the live line; it is the user's console, so its code page is given back at the end.
  if (const UINT now = GetConsoleOutputCP(); now != 0 && now != CP_UTF8) {
    output_code_page = now;
    SetConsoleOutputCP(CP_UTF8);
    std::atexit(RestoreCodePage);
  }
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(error, &mode)) {
    SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

void WriteStandardOutput(std::string_view text) {
  WriteAllTo(STD_OUTPUT_HANDLE, text);
}

void WriteStandardError(std::string_view text) {
  WriteAllTo(STD_ERROR_HANDLE, text);
}

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

struct StopOnSignal::State {
  std::stop_source source;
  std::atomic<int> received{0};
};

namespace {

// The console's handler runs on a thread the system starts for each event; it reaches the
// state through this, which lives as long as the process.
std::shared_ptr<StopOnSignal::State>& Installed() {
  static auto* state = new std::shared_ptr<StopOnSignal::State>();
  return *state;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  const auto state = Installed();
  if (!state) return FALSE;
  const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  const int signal = interrupt ? SIGINT : SIGTERM;
  if (state->received.exchange(signal) == 0) {
    state->source.request_stop();
  } else if (interrupt) {
    RestoreCodePage();
    ExitProcess(128 + SIGINT);
  }
  if (!interrupt) {
    // The system ends the process once this returns (or a few seconds after the window
    // closed): waiting here lets the run stop and main return its status first.
    Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

StopOnSignal::StopOnSignal() : state_(std::make_shared<State>()) {
  Installed() = state_;
  // A program started in a process group of its own (in the background) keeps Ctrl+C turned
  // off, as Windows has it; Ctrl+Break still reaches it.
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

std::stop_token StopOnSignal::token() const {
  return state_->source.get_token();
}

int StopOnSignal::received() const {
  return state_->received.load();
}

}  // namespace picvault::cli
