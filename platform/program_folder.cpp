#include "platform/program_folder.h"

#include <unistd.h>

#include <climits>
#include <string>

namespace picvault {
namespace {

std::string& Override() {
  static std::string folder;
  return folder;
}

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string RunningProgramFolder() {
  std::string path(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return "./";
  path.resize(static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

std::string ProgramFolder() {
  if (!Override().empty()) return Override();
  static const std::string folder = WithSlash(RunningProgramFolder());
  return folder;
}

void OverrideProgramFolder(std::string folder) {
  Override() = WithSlash(std::move(folder));
}

}  // namespace picvault
