/*
 * Finds the running program's folder through /proc and tells whether it is the install folder.
 */
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <system_error>

#include "picvault/build_settings.h"
#include "store/program_folder.h"

namespace picvault {

std::string RunningProgramFolder() {
  std::string path(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return "./";
  path.resize(static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

bool IsInstalledCopy(const std::string& program_folder) {
  std::error_code error;
  // Compares the folders themselves, not their spelling; a missing one gives false instead of
  // throwing.
  return std::filesystem::equivalent(program_folder, PICVAULT_INSTALL_BINDIR, error);
}

}  // namespace picvault
