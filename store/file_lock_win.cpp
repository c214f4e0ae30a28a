// Lock files on Windows: a lock on a byte of the file's handle, which the system lets go of
// when the handle closes, the process's end included. The byte lies far past the holder's
// process number, which others read while the lock is held (a locked range cannot be read).
#include <windows.h>

#include "store/file_io.h"
#include "store/wide_path.h"

namespace picvault {

File OpenLockFile(const std::string& path) {
  const std::wstring wide = WidePath(path);
  // Everyone may read, write and remove it: the holder removes it as it lets go while others
  // may have it open to learn who holds it. A file being removed refuses to be opened for a
  // moment; it is then gone, and made anew.
  for (int attempt = 0;; ++attempt) {
    const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return File::FromNative(reinterpret_cast<std::intptr_t>(h));
    const DWORD error = GetLastError();
    if (attempt == 50 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) {
      NoteFileError(static_cast<int>(error));
      return File();
    }
    Sleep(10);
  }
}

bool LockWhole(File& file) {
  OVERLAPPED far_byte{};
  far_byte.OffsetHigh = 0x40000000;  // 2^62
  if (LockFileEx(reinterpret_cast<HANDLE>(file.native_handle()),
                 LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &far_byte)) {
    return true;
  }
  NoteFileError(static_cast<int>(GetLastError()));
  return false;
}

bool HeldByAnother(int error_number) {
  return error_number == ERROR_LOCK_VIOLATION || error_number == ERROR_IO_PENDING;
}

}  // namespace picvault
