#include "store/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace picvault {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  close();
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc;
}

std::string FileErrorText(std::string_view what, const std::string& path, int error_number) {
  std::string text(what);
  text += " \"";
  text += path;
  text += "\". ";
  text += std::strerror(error_number);
  return text;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string ReadWholeFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw EFileError(FileErrorText("Cannot open file", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw EFileError(FileErrorText("Cannot read file", path, errno));

  std::string data;
  // The size is a hint only: the file may change while it is read.
  data.resize(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0);
  std::size_t used = 0;
  for (;;) {
    if (used == data.size()) data.resize(data.size() < 65536 ? 65536 : data.size() * 2);
    const ssize_t n = ::read(fd.get(), data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EFileError(FileErrorText("Cannot read file", path, errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  data.resize(used);
  return data;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void OverwriteFile(const std::string& path, std::string_view data) {
  // Not cut to nothing first: ext4 writes a file out at once when it was cut to nothing and
  // written again (its guard for files replaced without fsync), once for every page.
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!file) throw EFileError(FileErrorText("Cannot create file", path, errno));
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t n =
        ::pwrite(file.get(), data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EFileError(FileErrorText("Cannot write file", path, errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::ftruncate(file.get(), static_cast<off_t>(data.size())) != 0 || file.close() != 0) {
    throw EFileError(FileErrorText("Cannot write file", path, errno));
  }
}

void SyncFile(int fd, const std::string& path) {
  if (::fsync(fd) != 0) throw EFileError(FileErrorText("Cannot write file", path, errno));
}

void SyncFile(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    if (errno == ENOENT) return;
    throw EFileError(FileErrorText("Cannot write file", path, errno));
  }
  SyncFile(file.get(), path);
}

SiblingTempFile::SiblingTempFile(std::string target) : target_(std::move(target)) {
  static std::atomic<unsigned> counter{0};
  // Created with mode 0666 so the umask applies as for any new file of the user's.
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_path_ = target_ + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd_ = UniqueFd(::open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd_) return;
    if (errno != EEXIST) break;
  }
  const int error_number = errno;
  throw EFileError(FileErrorText("Cannot create file", target_, error_number));
}

SiblingTempFile::~SiblingTempFile() {
  if (!committed_) {
    fd_.close();
    ::unlink(temp_path_.c_str());
  }
}

void ReplaceFile(const std::string& path, std::string_view data, bool sync_first) {
  SiblingTempFile temp(path);
  if (!WriteAll(temp.fd(), data)) throw EFileError(FileErrorText("Cannot write file", path, errno));
  temp.Commit(sync_first);
}

void SiblingTempFile::Commit(bool sync_first) {
  if (sync_first && ::fsync(fd_.get()) != 0) {
    throw EFileError(FileErrorText("Cannot write file", target_, errno));
  }
  if (fd_.close() != 0) throw EFileError(FileErrorText("Cannot write file", target_, errno));
#ifdef RENAME_EXCHANGE
  // A plain rename over an existing file makes ext4 write the new file's data out there and
  // then (its guard for files replaced without fsync). Swapping the two names and removing the
  // old file replaces the file as atomically, without that wait.
  struct stat st {};
  if (::lstat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      ::renameat2(AT_FDCWD, temp_path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
    if (::unlink(temp_path_.c_str()) == 0) {  // now the old file
      committed_ = true;
      return;
    }
    // Something other than a file took the old one's place meanwhile: put it back.
    const int error_number = errno;
    ::renameat2(AT_FDCWD, temp_path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE);
    throw EFileError(FileErrorText("Cannot create file", target_, error_number));
  }
#endif
  if (::rename(temp_path_.c_str(), target_.c_str()) != 0) {
    throw EFileError(FileErrorText("Cannot create file", target_, errno));
  }
  committed_ = true;
}

}  // namespace picvault
