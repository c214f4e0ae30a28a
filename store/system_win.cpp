#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cctype>
#include <cstdlib>
#include <iterator>

#include "store/system.h"
#include "text/wide_text.h"

namespace picvault {

std::optional<std::string> EnvironmentValue(const char* name) {
  const std::wstring wide_name = Wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return Narrow(value);
    }
    value.resize(n);  // the size it needs, its end included
  }
}

long ProcessId() {
  return static_cast<long>(GetCurrentProcessId());
}

bool ProcessRunning(long pid) {
  if (pid <= 0) return false;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

std::string MachineName() {
  wchar_t name[256] = {};
  DWORD size = static_cast<DWORD>(std::size(name));
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
  return Narrow(std::wstring(name, size));
}

void EndProcessNow(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);  // not reached
}

void MakeRoomForOpenFiles() {}

void GiveWayToOtherWork() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

namespace {

std::string KnownFolder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::string folder;
  if (SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path) == S_OK) folder = Narrow(path);
  CoTaskMemFree(path);
  return folder;
}

// The folder an environment variable names, as Windows sets it for every process (and tests
// point elsewhere), else where the system keeps it.
std::string Folder(const char* variable, REFKNOWNFOLDERID id) {
  if (auto set = EnvironmentValue(variable); set && !set->empty()) return *set;
  return KnownFolder(id);
}

}  // namespace

std::string HomeFolder() {
  return Folder("USERPROFILE", FOLDERID_Profile);
}

std::string PicvaultFolder(UserFolder kind) {
  // Settings roam with the user; the library, the cache and the state are this machine's.
  if (kind == UserFolder::kConfig) {
    return JoinPath(Folder("APPDATA", FOLDERID_RoamingAppData), "Picvault");
  }
  return JoinPath(Folder("LOCALAPPDATA", FOLDERID_LocalAppData), "Picvault");
}

const char* const kFullPathForms = "C:\\..., \\\\server\\... or ~\\...";

bool IsFullPath(const std::string& path) {
  // A drive and a separator after it, or a server's share: not "\\x" (the current drive's) nor
  // "C:x" (relative to that drive's current folder).
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      separator(path[2])) {
    return true;
  }
  return path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]);
}

std::string WithSeparator(std::string folder) {
  if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += '\\';
  return folder;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return WithSeparator(folder) + name;
}

}  // namespace picvault
