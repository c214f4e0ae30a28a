// Programs the tests start, on POSIX systems: posix_spawn, and waitpid's statuses told as exit
// codes (128 + N after signal N).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "tests/test_support.h"

namespace picvault::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& program,
                           const std::map<std::string, std::string>& env, const std::string& folder,
                           bool measure_memory) {
  std::vector<std::string> argv = program;
  if (measure_memory) {
    argv.insert(argv.begin(), {PICVAULT_MEMORY_PROBE, (output_.path() / "peak").string()});
  }
  int in_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  const std::string out = (output_.path() / "stdout").string();
  const std::string err = (output_.path() / "stderr").string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

  std::map<std::string, std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : env) all[key] = value;
  std::vector<std::string> env_strings;
  for (const auto& [key, value] : all) env_strings.push_back(key + "=" + value);
  std::vector<char*> envp, args;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  stdin_ = in_pipe[1];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0]);
  }
}

ChildProcess::~ChildProcess() {
  CloseStdin();
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void ChildProcess::WriteStdin(const std::string& text) {
  if (::write(static_cast<int>(stdin_), text.data(), text.size()) !=
      static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("cannot write to the child");
  }
}

void ChildProcess::Signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

void ChildProcess::CloseStdin() {
  if (stdin_ >= 0) ::close(static_cast<int>(stdin_));
  stdin_ = -1;
}

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    rusage usage{};
    const pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
    if (done == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Poll on nothing, a millisecond at a time, until the child changes state.
    ::poll(nullptr, 0, 1);
  }
}

long ChildProcess::PeakMemoryKb() const {
  try {
    return std::stol(ReadFile(output_.path() / "peak"));
  } catch (const std::exception&) {
    return -1;
  }
}

std::string ChildProcess::Stdout() const {
  return ReadFile(output_.path() / "stdout");
}
std::string ChildProcess::Stderr() const {
  return ReadFile(output_.path() / "stderr");
}

namespace {

std::string ProcFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  return text;
}

// Where each thread of a process and of its children waits, for a run that did not end: what
// a failed test shows in place of a bare time-out.
void Describe(pid_t pid, std::string& into, int depth) {
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(proc / "task", error)) {
    // The state, then user and system time in ticks: fields 3, 14 and 15 of stat.
    const std::string stat = ProcFile(task.path() / "stat");
    std::istringstream fields(stat.substr(std::min(stat.size(), stat.rfind(')') + 1)));
    std::vector<std::string> field{"", ""};
    for (std::string word; fields >> word;) field.push_back(word);
    field.resize(std::max<std::size_t>(field.size(), 15));
    into += std::string(2 * depth, ' ') + ProcFile(task.path() / "comm") + " " +
            task.path().filename().string() + ": state " + field[2] + ", ticks " + field[13] + "+" +
            field[14] + ", wchan " + ProcFile(task.path() / "wchan") + ", syscall " +
            ProcFile(task.path() / "syscall") + "\n";
    std::istringstream children(ProcFile(task.path() / "children"));
    for (pid_t child; children >> child;) Describe(child, into, depth + 1);
  }
}

}  // namespace

std::string DescribeStuck(int pid) {
  std::string into;
  Describe(pid, into, 0);
  return into;
}

}  // namespace picvault::testing
