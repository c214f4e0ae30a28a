#include "store/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace picvault {

namespace {

bool LockWhole(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

pid_t HolderOf(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  return n > 0 ? static_cast<pid_t>(std::atol(text)) : 0;
}

}  // namespace

std::optional<FileLock> FileLock::TryTake(const std::string& path, pid_t* holder,
                                          const std::string& guarded) {
  const std::string& named = guarded.empty() ? path : guarded;
  // The holder removes the file when it lets go; a file taken meanwhile by name may then be
  // one no longer on the path, so the lock only counts when the path still leads to it.
  for (int attempt = 0; attempt < 100; ++attempt) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) throw EFileError(FileErrorText("Cannot create file", named, errno));
    if (!LockWhole(fd.get())) {
      if (errno != EAGAIN && errno != EACCES) {
        throw EFileError(FileErrorText("Cannot lock file", named, errno));
      }
      if (holder != nullptr) *holder = HolderOf(fd.get());
      return std::nullopt;
    }
    struct stat held {};
    struct stat on_path {};
    if (::fstat(fd.get(), &held) != 0 || ::stat(path.c_str(), &on_path) != 0 ||
        held.st_ino != on_path.st_ino || held.st_dev != on_path.st_dev) {
      continue;
    }
    // The pid, then the file cut to it (a dead holder's longer pid may lie past it). Cut to
    // nothing first, the file would have ext4 write its data out as it is closed (its guard
    // for files truncated and written again), a disk write each harvest.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::pwrite(fd.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()) ||
        (held.st_size > static_cast<off_t>(pid.size()) &&
         ::ftruncate(fd.get(), static_cast<off_t>(pid.size())) != 0)) {
      throw EFileError(FileErrorText("Cannot write file", named, errno));
    }
    return FileLock(path, std::move(fd));
  }
  throw EFileError("Cannot lock file \"" + named + "\". Its lock file keeps changing");
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::move(other.path_);
    fd_ = std::move(other.fd_);
  }
  return *this;
}

FileLock::~FileLock() {
  Release();
}

void FileLock::Release() {
  if (!fd_) return;
  ::unlink(path_.c_str());  // while still held, so nobody takes a file about to go
  fd_.close();
}

}  // namespace picvault
