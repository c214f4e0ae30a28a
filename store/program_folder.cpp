/*
 * Finds the folder of the executable and the folder for data files, each ending in a slash. An
 * override, once set, wins in both lookups and is checked on each call, ahead of the values cached
 * in statics. Without one, the data folder comes from the environment or from comparing the
 * program's folder with the install folder.
 */
#include "store/program_folder.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "picvault/build_settings.h"

namespace picvault {
namespace {

// Empty means no override is set.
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
  // readlink adds no terminating zero, so its return value gives the length.
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return "./";
  path.resize(static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

// Compares the folders themselves, not their spelling, so symlinks match; an error, such as a
// missing folder, counts as different.
bool SameFolder(const std::string& a, const std::string& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error);
}

std::string UserDataFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is passed over in favour of HOME.
  if (data != nullptr && data[0] == '/') return WithSlash(data) + "picvault/";
  const char* home = std::getenv("HOME");
  return WithSlash(home != nullptr ? home : "") + ".local/share/picvault/";
}

}  // namespace

std::string ProgramFolder() {
  if (!Override().empty()) return Override();
  static const std::string folder = WithSlash(RunningProgramFolder());
  return folder;
}

std::string DataFolder() {
  if (!Override().empty()) return Override();
  if (const char* folder = std::getenv("PICVAULT_FOLDER"); folder != nullptr && *folder != '\0') {
    return WithSlash(folder);
  }
  // Where the program was started from does not change while it runs.
  static const bool installed = SameFolder(ProgramFolder(), PICVAULT_INSTALL_BINDIR);
  if (!installed) return ProgramFolder();
  const std::string folder = UserDataFolder();
  static std::once_flag made;
  std::call_once(made, [&folder] {
    std::error_code ignored;  // a folder that cannot be made fails the first file written there
    std::filesystem::create_directories(folder, ignored);
  });
  return folder;
}

void OverrideProgramFolder(std::string folder) {
  Override() = WithSlash(std::move(folder));
}

}  // namespace picvault
