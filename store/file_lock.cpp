#include "store/file_lock.h"

#include <cstdlib>
#include <mutex>

#include "store/system.h"

namespace picvault {

// The system's part: a lock on the whole of an open file that another open file cannot take,
// and the file opened so that it can be.
bool LockWhole(File& file);
bool HeldByAnother(int error_number);
File OpenLockFile(const std::string& path);

namespace {

// Lock files are made and removed one at a time in a process: the system does them one at a
// time in a folder anyway (under its lock on the folder), and threads waiting for that lock
// spin on processors where they would sleep here (on an ext4 without a journal, making a file
// looks past every file removed lately: half the processor time of 200 checks at once went in
// that spinning).
std::mutex& FolderChanges() {
  static std::mutex mutex;
  return mutex;
}

long HolderOf(File& file) {
  char text[32] = {};
  if (!file.Seek(0)) return 0;
  const std::int64_t n = file.Read(text, sizeof text - 1);
  return n > 0 ? std::atol(text) : 0;
}

}  // namespace

std::optional<FileLock> FileLock::TryTake(const std::string& path, long* holder,
                                          const std::string& guarded) {
  const std::string& named = guarded.empty() ? path : guarded;
  // The holder removes the file when it lets go; a file taken meanwhile by name may then be
  // one no longer on the path, so the lock only counts when the path still leads to it.
  for (int attempt = 0; attempt < 100; ++attempt) {
    File file = [&] {
      std::lock_guard lock(FolderChanges());
      return OpenLockFile(path);
    }();
    if (!file) throw EFileError(FileErrorText("Cannot create file", named, LastFileError()));
    if (!LockWhole(file)) {
      if (!HeldByAnother(LastFileError())) {
        throw EFileError(FileErrorText("Cannot lock file", named, LastFileError()));
      }
      if (holder != nullptr) *holder = HolderOf(file);
      return std::nullopt;
    }
    if (!file.IsAt(path)) continue;
    // The pid, then the file cut to it (a dead holder's longer pid may lie past it). Cut to
    // nothing first, the file would have ext4 write its data out as it is closed (its guard
    // for files truncated and written again), a disk write each harvest.
    const std::string pid = std::to_string(ProcessId()) + "\n";
    const std::optional<std::int64_t> size = file.Size();
    if (!file.WriteAt(pid, 0) || (size && *size > static_cast<std::int64_t>(pid.size()) &&
                                  !file.Truncate(static_cast<std::int64_t>(pid.size())))) {
      throw EFileError(FileErrorText("Cannot write file", named, LastFileError()));
    }
    return FileLock(path, std::move(file));
  }
  throw EFileError("Cannot lock file \"" + named + "\". Its lock file keeps changing");
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::move(other.path_);
    file_ = std::move(other.file_);
  }
  return *this;
}

FileLock::~FileLock() {
  Release();
}

void FileLock::Release() {
  if (!file_) return;
  {
    // While still held, so nobody takes a file about to go.
    std::lock_guard lock(FolderChanges());
    RemoveFile(path_);
  }
  file_.Close();
}

}  // namespace picvault
