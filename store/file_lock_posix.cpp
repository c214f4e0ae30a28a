// Lock files on POSIX systems: open file description locks, which belong to the open file
// rather than to the process, so two in one process keep each other out too.
#include <fcntl.h>

#include <cerrno>

#include "store/file_io.h"

namespace picvault {

File OpenLockFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) NoteFileError(errno);
  return File::FromNative(fd);
}

bool LockWhole(File& file) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(static_cast<int>(file.native_handle()), F_OFD_SETLK, &lock) == 0) return true;
  NoteFileError(errno);
  return false;
}

bool HeldByAnother(int error_number) {
  return error_number == EAGAIN || error_number == EACCES;
}

}  // namespace picvault
