#include "store/program_folder.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "store/fs_path.h"
#include "store/system.h"

namespace picvault {
namespace {

// Empty means no override is set.
std::string& Override() {
  static std::string folder;
  return folder;
}

}  // namespace

std::string ProgramFolder() {
  if (!Override().empty()) return Override();
  static const std::string folder = WithSeparator(RunningProgramFolder());
  return folder;
}

std::string DataFolder() {
  if (!Override().empty()) return Override();
  if (const auto folder = EnvironmentValue("PICVAULT_FOLDER"); folder && !folder->empty()) {
    return WithSeparator(*folder);
  }
  // Where the program was started from does not change while it runs.
  static const bool installed = IsInstalledCopy(ProgramFolder());
  if (!installed) return ProgramFolder();
  const std::string folder = WithSeparator(PicvaultFolder(UserFolder::kData));
  static std::once_flag made;
  std::call_once(made, [&folder] {
    std::error_code ignored;  // a folder that cannot be made fails the first file written there
    std::filesystem::create_directories(FsPath(folder), ignored);
  });
  return folder;
}

void OverrideProgramFolder(std::string folder) {
  Override() = WithSeparator(std::move(folder));
}

}  // namespace picvault
