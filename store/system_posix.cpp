/*
 * Answers questions about the process, its user and its folders with POSIX calls and environment
 * variables. Nothing is kept between calls, and only PicvaultFolder builds on another function
 * here, HomeFolder. A system call that fails shows as a plain value such as false or "", or is
 * passed over.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "store/system.h"

namespace picvault {

std::optional<std::string> EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

long ProcessId() {
  return static_cast<long>(::getpid());
}

bool ProcessRunning(long pid) {
  // To kill, 0 and negative numbers mean process groups, not one process.
  if (pid <= 0) return false;
  // Signal 0 only checks and sends nothing; EPERM means the process exists but may not be
  // signalled by this user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string MachineName() {
  char name[256] = {};
  // One byte is held back so that a name cut short still ends in a zero.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

void EndProcessNow(int status) {
  std::_Exit(status);
}

void MakeRoomForOpenFiles() {
  // A file number near the limit taken and given back: the table stays that large.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t room =
      limit.rlim_cur == RLIM_INFINITY ? 1024 : std::min<rlim_t>(limit.rlim_cur, 1024);
  if (room < 64) return;
  for (int from = 0; from <= 2; ++from) {
    // Gives the lowest free number from room - 1 up, 1023 for a limit of 1024 or more. Any of the
    // three standard files may be closed, so each is tried as the source.
    const int taken = ::fcntl(from, F_DUPFD_CLOEXEC, static_cast<int>(room - 1));
    if (taken >= 0) {
      ::close(taken);
      return;
    }
  }
}

void GiveWayToOtherWork() {
#if defined(__linux__)
  // A thread's nice value is its own on Linux.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
#endif
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

std::string PicvaultFolder(UserFolder kind) {
  struct Base {
    const char* variable;
    const char* in_home;
  };
  // In the order of UserFolder's values, since the kind is the index: kCache is 2 and gives
  // XDG_CACHE_HOME.
  static constexpr Base kBases[] = {{"XDG_CONFIG_HOME", "/.config"},
                                    {"XDG_DATA_HOME", "/.local/share"},
                                    {"XDG_CACHE_HOME", "/.cache"},
                                    {"XDG_STATE_HOME", "/.local/state"}};
  const Base& base = kBases[static_cast<int>(kind)];
  // The base directory specification takes only absolute paths; a relative one is ignored.
  const char* set = std::getenv(base.variable);
  if (set != nullptr && set[0] == '/') return std::string(set) + "/picvault";
  return HomeFolder() + base.in_home + "/picvault";
}

const char* const kFullPathForms = "/... or ~/...";

bool IsFullPath(const std::string& path) {
  return path.starts_with('/');
}

std::string WithSeparator(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace picvault
