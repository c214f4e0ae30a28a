#include <windows.h>

#include "store/file_io.h"
#include "store/program_folder.h"
#include "text/wide_text.h"

namespace picvault {

std::string RunningProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return ".\\";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);  // a long path: the name was cut short
  }
  // Up to and including the last backslash or colon.
  const std::size_t cut = path.find_last_of(L"\\:");
  return Narrow(cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1));
}

bool IsInstalledCopy(const std::string& program_folder) {
  return !FileExists(program_folder + kPortableMarker);
}

}  // namespace picvault
