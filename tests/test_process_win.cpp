// Programs the tests start, on Windows: CreateProcessW with a console of their own (hidden), so
// that Ctrl+C can be sent to them: the tests attach to that console for the moment it takes.
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <csignal>
#include <mutex>
#include <stdexcept>

#include "tests/test_support.h"
#include "text/wide_text.h"

namespace picvault::testing {

namespace {

HANDLE H(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// One argument as the C library's parser takes it back: quoted when it holds a blank or a
// quote, a quote escaped by a backslash, backslashes doubled before a quote.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// The test program's environment with `changes` over it, as CreateProcessW takes it: names
// compared without regard to case, as Windows does, and sorted so.
std::wstring EnvironmentBlock(const std::map<std::string, std::string>& changes) {
  auto upper = [](std::wstring s) {
    CharUpperBuffW(s.data(), static_cast<DWORD>(s.size()));
    return s;
  };
  std::map<std::wstring, std::wstring> all;  // by upper-cased name: the entry
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
    const std::wstring entry(e);
    const auto eq = entry.find(L'=', 1);  // "=C:=C:\..." names start with '='
    if (eq != std::wstring::npos) all[upper(entry.substr(0, eq))] = entry;
  }
  FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : changes) {
    all[upper(Wide(name))] = Wide(name) + L"=" + Wide(value);
  }
  std::wstring out;
  for (const auto& [key, entry] : all) out += entry + L'\0';
  return out + L'\0';
}

// Handles the next program inherits exist only while it is started.
std::mutex& Starting() {
  static std::mutex m;
  return m;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env, const std::string& folder,
                           bool) {
  std::wstring command;
  for (const auto& arg : argv) command += (command.empty() ? L"" : L" ") + Quoted(Wide(arg));
  std::wstring environment = EnvironmentBlock(env);
  const std::wstring directory = Wide(folder);

  std::lock_guard starting(Starting());
  // The test program's own standard handles stay its own: a program started here that held them
  // (or its console's host) would keep ctest waiting for their end after the test's.
  static const bool own = [] {
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      SetHandleInformation(GetStdHandle(which), HANDLE_FLAG_INHERIT, 0);
    }
    return true;
  }();
  static_cast<void>(own);
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherited, 0)) throw std::runtime_error("pipe failed");
  SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
  auto output = [&](const char* name) {
    return CreateFileW((output_.path() / name).wstring().c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  const HANDLE out = output("stdout"), err = output("stderr");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = read_end;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                     CREATE_NEW_CONSOLE | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                     directory.empty() ? nullptr : directory.c_str(), &startup, &process);
  CloseHandle(read_end);
  CloseHandle(out);
  CloseHandle(err);
  stdin_ = reinterpret_cast<std::intptr_t>(write_end);
  if (!started) throw std::runtime_error("cannot start " + argv[0]);
  CloseHandle(process.hThread);
  process_ = reinterpret_cast<std::intptr_t>(process.hProcess);
  pid_ = static_cast<int>(process.dwProcessId);
}

ChildProcess::~ChildProcess() {
  CloseStdin();
  if (process_ != -1) {
    TerminateProcess(H(process_), kKilled);
    WaitForSingleObject(H(process_), 10000);
    CloseHandle(H(process_));
  }
}

void ChildProcess::WriteStdin(const std::string& text) {
  DWORD written = 0;
  if (!::WriteFile(H(stdin_), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
      written != text.size()) {
    throw std::runtime_error("cannot write to the child");
  }
}

void ChildProcess::Signal(int signal) {
  if (process_ == -1) return;
  if (signal == SIGKILL) {
    TerminateProcess(H(process_), kKilled);
    return;
  }
  if (signal != SIGINT && signal != SIGBREAK) {
    throw std::logic_error("no Windows form of signal " + std::to_string(signal) + " to send");
  }
  // Only a program on the same console can send it one of its events: this one leaves its
  // own (if any) for the child's, taking the event itself with a handler that does nothing
  // (Wine sends no event to a console again after a program turned them off outright), and
  // goes back to none.
  std::lock_guard starting(Starting());
  static const bool taking = SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE);
  static_cast<void>(taking);
  FreeConsole();
  if (AttachConsole(static_cast<DWORD>(pid_))) {
    GenerateConsoleCtrlEvent(signal == SIGINT ? CTRL_C_EVENT : CTRL_BREAK_EVENT, 0);
    FreeConsole();
  }
}

void ChildProcess::CloseStdin() {
  if (stdin_ != -1) CloseHandle(H(stdin_));
  stdin_ = -1;
}

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds limit) {
  if (process_ == -1) return std::nullopt;
  // The peak of its memory is asked for as it runs, its high-water mark: Wine tells none of a
  // program that has ended.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    PROCESS_MEMORY_COUNTERS memory{};
    if (GetProcessMemoryInfo(H(process_), &memory, sizeof memory) &&
        memory.PeakWorkingSetSize > 0) {
      peak_kb_ = std::max(peak_kb_, static_cast<long>(memory.PeakWorkingSetSize / 1024));
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const DWORD slice = static_cast<DWORD>(std::clamp<long long>(left.count(), 0, 10));
    if (WaitForSingleObject(H(process_), slice) == WAIT_OBJECT_0) break;
    if (left.count() <= 0) return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(H(process_), &code);
  CloseHandle(H(process_));
  process_ = -1;
  return static_cast<int>(code);
}

long ChildProcess::PeakMemoryKb() const {
  return peak_kb_;
}

std::string ChildProcess::Stdout() const {
  return ReadFile(output_.path() / "stdout");
}

std::string ChildProcess::Stderr() const {
  return ReadFile(output_.path() / "stderr");
}

std::string DescribeStuck(int) {
  return "";
}

}  // namespace picvault::testing
