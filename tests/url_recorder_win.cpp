// url_recorder ADDRESS: what the tests put in the place of the user's browser on Windows (the
// command of the "http" and "https" classes): appends ADDRESS, a line, to the file that
// PICVAULT_OPENED_FILE names.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  const wchar_t* file = _wgetenv(L"PICVAULT_OPENED_FILE");
  if (argc < 2 || file == nullptr) return 2;
  FILE* out = _wfopen(file, L"ab");
  if (out == nullptr) return 1;
  const int n = WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, nullptr, 0, nullptr, nullptr);
  std::string line(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, line.data(), n, nullptr, nullptr);
  std::fprintf(out, "%s\n", line.c_str());
  return std::fclose(out) == 0 ? 0 : 1;
}
