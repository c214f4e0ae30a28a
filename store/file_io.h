#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace picvault {

// A file that could not be found, read, created or written. what() is the text shown to the user.
class EFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Owns a POSIX file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  // Closes now and reports a failed close, which can be the first sign of a failed write.
  int close();

 private:
  int fd_ = -1;
};

// True for an existing path that is not a directory.
bool FileExists(const std::string& path);

// Reads the whole file. Throws EFileError.
std::string ReadWholeFile(const std::string& path);

// Writes all of `data` to `fd`, going on after short writes. Returns false with errno set.
bool WriteAll(int fd, std::string_view data);

// A new, empty file beside `path` (same folder, so a rename onto `path` is atomic) that
// nothing else uses; removed again when the object goes unless Commit() moved it onto `path`.
class SiblingTempFile {
 public:
  explicit SiblingTempFile(std::string target);  // throws EFileError
  SiblingTempFile(const SiblingTempFile&) = delete;
  SiblingTempFile& operator=(const SiblingTempFile&) = delete;
  ~SiblingTempFile();

  int fd() const { return fd_.get(); }
  const std::string& path() const { return temp_path_; }
  // Closes the file and renames it onto the target. Throws EFileError.
  void Commit(bool sync_first);

 private:
  std::string target_;
  std::string temp_path_;
  UniqueFd fd_;
  bool committed_ = false;
};

// Makes the file at `path` hold `data`, written whole into a file beside it that then replaces
// it, so a reader never sees it half written. Throws EFileError.
void ReplaceFile(const std::string& path, std::string_view data, bool sync_first = false);

// Makes the file at `path` (made when missing) hold `data`: written over in place and cut to
// its length. Cheaper than a new file renamed into place, and meant for a scratch file that
// nothing reads while it is written. Throws EFileError.
void OverwriteFile(const std::string& path, std::string_view data);

// Writes a file's data out to the disk, the file open as `fd` or found at `path` (a missing file
// is nothing to write). Throws EFileError naming `path`.
void SyncFile(int fd, const std::string& path);
void SyncFile(const std::string& path);

// "Cannot create file "<path>". <reason from errno>" and the like.
std::string FileErrorText(std::string_view what, const std::string& path, int error_number);

}  // namespace picvault
