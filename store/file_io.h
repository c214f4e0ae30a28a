#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace picvault {

// A file that could not be found, read, created or written. what() is the text shown to the user.
class EFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Paths are UTF-8 text on every system; on Windows they go to the system's wide calls, '/' as
// '\', and past the old 260-character limit.

// The system's number for why the last failing call of this file's functions failed on this
// thread: errno on POSIX systems, GetLastError() on Windows. Kept until the next failure.
int LastFileError();
// Notes `error_number` as the last one, for the system calls other files of store/ make.
void NoteFileError(int error_number);
// The system's words for such a number ("No such file or directory").
std::string SystemErrorText(int error_number);
// Whether a number says that there was no such file, or that one was already there.
bool IsNoSuchFile(int error_number);
bool IsAlreadyThere(int error_number);

// "Cannot create file "<path>". <the system's words>" and the like.
std::string FileErrorText(std::string_view what, const std::string& path, int error_number);

// Who else may open a file while it is open here: Windows' share modes. POSIX systems keep
// nobody out; there every file is open to all.
enum class Sharing {
  kNone,     // nobody else, to read or to write
  kReaders,  // others may read it, not write it
};

// An open file: a descriptor on POSIX systems, a handle on Windows. Closed when it goes.
// Opening gives a File that is not open when it fails (LastFileError() says why); the other
// calls say false, or -1, when they fail.
class File {
 public:
  File() = default;
  File(File&& other) noexcept : handle_(other.release()), append_(other.append_) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // To read from the start; others may read it meanwhile, not write it.
  static File OpenToRead(const std::string& path);
  // To write at its end: every write goes after whatever the file holds then. Made when missing
  // if `create`.
  static File OpenToAppend(const std::string& path, bool create, Sharing sharing);
  // To write anywhere in it, made when missing; a symbolic link at `path` is not followed.
  static File OpenToWrite(const std::string& path, Sharing sharing);
  // A file that was not there (it fails when one is), shared with nobody.
  static File CreateNew(const std::string& path);

  explicit operator bool() const { return handle_ != kClosed; }

  std::optional<std::int64_t> Size() const;
  // Up to `size` bytes from where the last read ended: how many, 0 at the end, -1 on failure.
  std::int64_t Read(char* buffer, std::size_t size);
  // All of `data`, going on after short writes: at the end for a file open to append, else
  // where the last write ended (or where Seek put it).
  bool WriteAll(std::string_view data);
  bool WriteAt(std::string_view data, std::int64_t offset);
  bool Seek(std::int64_t offset);
  bool Truncate(std::int64_t size);
  // Writes the file's data out to the disk.
  bool Sync();
  // Closes now; false when the close failed, which can be the first sign of a failed write.
  bool Close();
  // Whether `path` still leads to this very file.
  bool IsAt(const std::string& path) const;
  // The descriptor or handle, for the system's own calls on it (a lock), and a File owning one
  // that such calls opened.
  std::intptr_t native_handle() const { return handle_; }
  static File FromNative(std::intptr_t handle) { return File(handle); }

 private:
  // -1 stands for no file on both systems (INVALID_HANDLE_VALUE on Windows).
  static constexpr std::intptr_t kClosed = -1;
  explicit File(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t release() {
    const std::intptr_t h = handle_;
    handle_ = kClosed;
    return h;
  }
  std::intptr_t handle_ = kClosed;
  bool append_ = false;  // every write goes to the end (Windows says so with each write)
};

// A file one writer adds to at its end, a piece at a time, knowing its length. On POSIX systems
// it stays open between pieces; on Windows it is opened for each piece with nobody else let in
// and closed after, so that nobody reads a piece half written and the file is free between.
class AppendingFile {
 public:
  // Nothing when it cannot be opened (LastFileError() says why); made when missing if `create`.
  static std::optional<AppendingFile> Open(const std::string& path, bool create);

  const std::string& path() const { return path_; }
  std::int64_t size() const { return size_; }  // as this writer left it
  // Whether the file still holds what this writer left, as far as its length tells.
  bool Unchanged();
  // Adds all of `data`; else takes back what was partly written and says false, LastFileError()
  // saying why. broken() when even that failed: the file is then not used again.
  bool Append(std::string_view data);
  bool broken() const { return broken_; }
  bool Sync();

 private:
  AppendingFile(std::string path, File file, std::int64_t size)
      : path_(std::move(path)), file_(std::move(file)), size_(size) {}
  bool Reopen();

  std::string path_;
  File file_;
  std::int64_t size_ = 0;
  bool broken_ = false;
};

// Whether an AppendingFile is opened for each piece (Windows) rather than kept open.
bool ReopensForEachPiece();

// True for an existing path that is not a directory.
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);

struct FileFacts {
  std::int64_t size = 0;
  std::int64_t written_ns = 0;  // last written, nanoseconds since 1970
  bool regular = false;         // a file, not a folder or a device
};
// Nothing when there is nothing at `path`.
std::optional<FileFacts> FactsOf(const std::string& path);

// Each false when it fails, LastFileError() saying why.
bool RemoveFile(const std::string& path);
// Puts `from` in the place of `to`, replacing what is there at once (a reader sees the one or
// the other, never neither).
bool RenameOver(const std::string& from, const std::string& to);
// The same, but fails (IsAlreadyThere) when there is something at `to`.
bool RenameToNew(const std::string& from, const std::string& to);
bool TruncateAt(const std::string& path, std::int64_t size);

// Reads the whole file. Throws EFileError.
std::string ReadWholeFile(const std::string& path);

// A new, empty file beside `path` (same folder, so a rename onto `path` is atomic) that
// nothing else uses; removed again when the object goes unless Commit() moved it onto `path`.
class SiblingTempFile {
 public:
  explicit SiblingTempFile(std::string target);  // throws EFileError
  SiblingTempFile(const SiblingTempFile&) = delete;
  SiblingTempFile& operator=(const SiblingTempFile&) = delete;
  ~SiblingTempFile();

  File& file() { return file_; }
  const std::string& path() const { return temp_path_; }
  // Closes the file and puts it in the target's place. Throws EFileError.
  void Commit(bool sync_first);

 private:
  std::string target_;
  std::string temp_path_;
  File file_;
  bool committed_ = false;
};

// Makes the file at `path` hold `data`, written whole into a file beside it that then replaces
// it, so a reader never sees it half written. Throws EFileError.
void ReplaceFileContent(const std::string& path, std::string_view data, bool sync_first = false);

// Makes the file at `path` (made when missing) hold `data`: written over in place and cut to
// its length. Cheaper than a new file renamed into place, and meant for a scratch file that
// nothing reads while it is written. Throws EFileError.
void OverwriteFile(const std::string& path, std::string_view data);

// Writes a file's data out to the disk, the file open as `file` or found at `path` (a missing
// file is nothing to write). Throws EFileError naming `path`.
void SyncFile(File& file, const std::string& path);
void SyncFile(const std::string& path);

}  // namespace picvault
