#pragma once

#include <optional>
#include <string>

#include "store/file_io.h"

namespace picvault {

// A lock on a lock file, held while the object lives. The system lets go of it when the
// process ends however it ends, so a lock left by a process that died never blocks; the lock
// file names the holder's process and is removed when the lock is given back. Locks of one
// process also keep each other out (they belong to open files, not to processes).
class FileLock {
 public:
  // Takes the lock on `path` (made when missing). Nothing when another holds it; `holder` then
  // gets that holder's process number, or 0 when it cannot be told. Throws EFileError when the
  // lock file cannot be made, naming `guarded` (the file the lock is for) when given.
  static std::optional<FileLock> TryTake(const std::string& path, long* holder,
                                         const std::string& guarded = {});

  FileLock(FileLock&& other) noexcept = default;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  FileLock(std::string path, File file) : path_(std::move(path)), file_(std::move(file)) {}
  void Release();

  std::string path_;
  File file_;
};

}  // namespace picvault
