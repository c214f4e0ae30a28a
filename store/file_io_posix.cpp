// Files on POSIX systems: descriptors, opened close-on-exec.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "store/file_io.h"

namespace picvault {

namespace {

thread_local int last_error = 0;

// Notes errno as the last error and gives `result` back, for `return Failed(false);`.
template <typename T>
T Failed(T result) {
  last_error = errno;
  return result;
}

int Fd(std::intptr_t handle) {
  return static_cast<int>(handle);
}

}  // namespace

int LastFileError() {
  return last_error;
}

void NoteFileError(int error_number) {
  last_error = error_number;
}

std::string SystemErrorText(int error_number) {
  return std::strerror(error_number);
}

bool ReopensForEachPiece() {
  return false;
}

bool IsNoSuchFile(int error_number) {
  return error_number == ENOENT;
}

bool IsAlreadyThere(int error_number) {
  return error_number == EEXIST;
}

File File::OpenToRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) last_error = errno;
  return File(fd);
}

File File::OpenToAppend(const std::string& path, bool create, Sharing) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0),
                        0666);  // the umask applies as for any new file of the user's
  if (fd < 0) last_error = errno;
  return File(fd);
}

File File::OpenToWrite(const std::string& path, Sharing) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) last_error = errno;
  return File(fd);
}

File File::CreateNew(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) last_error = errno;
  return File(fd);
}

std::optional<std::int64_t> File::Size() const {
  struct stat st {};
  if (::fstat(Fd(handle_), &st) != 0) return Failed(std::optional<std::int64_t>());
  return st.st_size;
}

std::int64_t File::Read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(Fd(handle_), buffer, size);
    if (n >= 0) return n;
    if (errno != EINTR) return Failed(std::int64_t{-1});
  }
}

bool File::WriteAll(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(Fd(handle_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed(false);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool File::WriteAt(std::string_view data, std::int64_t offset) {
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t n = ::pwrite(Fd(handle_), data.data() + done, data.size() - done,
                               static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed(false);
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool File::Seek(std::int64_t offset) {
  return ::lseek(Fd(handle_), static_cast<off_t>(offset), SEEK_SET) >= 0 || Failed(false);
}

bool File::Truncate(std::int64_t size) {
  return ::ftruncate(Fd(handle_), static_cast<off_t>(size)) == 0 || Failed(false);
}

bool File::Sync() {
  return ::fsync(Fd(handle_)) == 0 || Failed(false);
}

bool File::Close() {
  if (handle_ == kClosed) return true;
  const int rc = ::close(Fd(release()));
  return rc == 0 || Failed(false);
}

bool File::IsAt(const std::string& path) const {
  struct stat held {};
  struct stat on_path {};
  if (::fstat(Fd(handle_), &held) != 0 || ::stat(path.c_str(), &on_path) != 0) {
    return Failed(false);
  }
  return held.st_ino == on_path.st_ino && held.st_dev == on_path.st_dev;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<FileFacts> FactsOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Failed(std::optional<FileFacts>());
  return FileFacts{
      st.st_size, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
      S_ISREG(st.st_mode)};
}

bool RemoveFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 || Failed(false);
}

bool RenameOver(const std::string& from, const std::string& to) {
#ifdef RENAME_EXCHANGE
  // A plain rename over an existing file makes ext4 write the new file's data out there and
  // then (its guard for files replaced without fsync). Swapping the two names and removing the
  // old file replaces the file as atomically, without that wait.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
    if (::unlink(from.c_str()) == 0) return true;  // now the old file
    // Something other than a file took the old one's place meanwhile: put it back.
    last_error = errno;
    ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE);
    return false;
  }
#endif
  return ::rename(from.c_str(), to.c_str()) == 0 || Failed(false);
}

bool RenameToNew(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ||
         Failed(false);
}

bool TruncateAt(const std::string& path, std::int64_t size) {
  return ::truncate(path.c_str(), static_cast<off_t>(size)) == 0 || Failed(false);
}

}  // namespace picvault
