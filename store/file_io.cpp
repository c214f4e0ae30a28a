/*
 * Builds whole operations from single file calls: reading a file entire, appending with a way
 * back, overwriting in place, and replacing through a temporary file renamed over the target.
 * AppendingFile reports failure by its return value, while the functions that read, overwrite,
 * sync or replace throw EFileError with the path in the message. A SiblingTempFile is written
 * through its file and then committed; without the commit its destructor removes it.
 */
#include "store/file_io.h"

#include <atomic>

#include "store/system.h"

namespace picvault {

File& File::operator=(File&& other) noexcept {
  // Without this test, assigning an object to itself would close the one handle it has.
  if (this != &other) {
    Close();
    append_ = other.append_;
    handle_ = other.release();
  }
  return *this;
}

File::~File() {
  Close();
}

std::string FileErrorText(std::string_view what, const std::string& path, int error_number) {
  std::string text(what);
  text += " \"";
  text += path;
  text += "\". ";
  text += SystemErrorText(error_number);
  return text;
}

// The length found here starts the count in size_, on which Append's way back and Unchanged both
// rest.
std::optional<AppendingFile> AppendingFile::Open(const std::string& path, bool create) {
  File file = File::OpenToAppend(path, create, Sharing::kNone);
  if (!file) return std::nullopt;
  const std::optional<std::int64_t> size = file.Size();
  if (!size) return std::nullopt;
  if (ReopensForEachPiece() && !file.Close()) return std::nullopt;
  return AppendingFile(path, std::move(file), *size);
}

bool AppendingFile::Reopen() {
  if (file_) return true;
  // A file removed in the meantime is not made anew: an empty one would not match size_.
  file_ = File::OpenToAppend(path_, /*create=*/false, Sharing::kNone);
  return static_cast<bool>(file_);
}

bool AppendingFile::Unchanged() {
  if (!Reopen()) return false;
  const std::optional<std::int64_t> size = file_.Size();
  if (ReopensForEachPiece()) file_.Close();
  return size && *size == size_;
}

bool AppendingFile::Append(std::string_view data) {
  if (broken_ || !Reopen()) return false;
  const bool written = file_.WriteAll(data);
  if (!written) {
    // Kept aside because Truncate may put its own error in place of the one that explains the
    // failed write.
    const int error_number = LastFileError();
    // Cuts off a partly written piece: if 30 of 50 bytes reached a file of 100, it goes back to
    // 100. If that fails too, the end of the file is unknown and later appends are refused.
    if (!file_.Truncate(size_)) broken_ = true;
    NoteFileError(error_number);
  } else {
    size_ += static_cast<std::int64_t>(data.size());
  }
  if (ReopensForEachPiece() && !file_.Close()) return false;
  return written;
}

bool AppendingFile::Sync() {
  if (!Reopen()) return false;
  const bool synced = file_.Sync();
  if (ReopensForEachPiece()) file_.Close();
  return synced;
}

std::string ReadWholeFile(const std::string& path) {
  File file = File::OpenToRead(path);
  if (!file) throw EFileError(FileErrorText("Cannot open file", path, LastFileError()));
  const std::optional<std::int64_t> size = file.Size();
  if (!size) throw EFileError(FileErrorText("Cannot read file", path, LastFileError()));

  std::string data;
  // The size is a hint only: the file may change while it is read. One byte more, so that the
  // read that finds the end needs no larger room (cleared first) than the file.
  data.resize(*size > 0 ? static_cast<std::size_t>(*size) + 1 : 0);
  std::size_t used = 0;
  for (;;) {
    // Also gives the first room when the size was 0. A file of 1000 bytes starts with 1001, so the
    // read that returns 0 still has one byte to ask for.
    if (used == data.size()) data.resize(data.size() < 65536 ? 65536 : data.size() * 2);
    const std::int64_t n = file.Read(data.data() + used, data.size() - used);
    if (n < 0) throw EFileError(FileErrorText("Cannot read file", path, LastFileError()));
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  data.resize(used);
  return data;
}

void OverwriteFile(const std::string& path, std::string_view data) {
  // Not cut to nothing first: ext4 writes a file out at once when it was cut to nothing and
  // written again (its guard for files replaced without fsync), once for every page.
  File file = File::OpenToWrite(path, Sharing::kNone);
  if (!file) throw EFileError(FileErrorText("Cannot create file", path, LastFileError()));
  // The cut follows the write and removes what is left of a longer old content: 300 bytes over 500
  // drop the last 200.
  if (!file.WriteAt(data, 0) || !file.Truncate(static_cast<std::int64_t>(data.size())) ||
      !file.Close()) {
    throw EFileError(FileErrorText("Cannot write file", path, LastFileError()));
  }
}

void SyncFile(File& file, const std::string& path) {
  if (!file.Sync()) throw EFileError(FileErrorText("Cannot write file", path, LastFileError()));
}

void SyncFile(const std::string& path) {
  File file = File::OpenToAppend(path, /*create=*/false, Sharing::kReaders);
  if (!file) {
    // A file that is not there has nothing to sync and counts as done.
    if (IsNoSuchFile(LastFileError())) return;
    throw EFileError(FileErrorText("Cannot write file", path, LastFileError()));
  }
  SyncFile(file, path);
}

SiblingTempFile::SiblingTempFile(std::string target) : target_(std::move(target)) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The process number keeps programs apart and the counter keeps objects within one apart. The
    // name is in the target's folder, so the rename stays on one file system.
    temp_path_ = target_ + ".part-" + std::to_string(ProcessId()) + "-" + std::to_string(counter++);
    file_ = File::CreateNew(temp_path_);
    if (file_) return;
    // Only a name already taken is worth another try.
    if (!IsAlreadyThere(LastFileError())) break;
  }
  throw EFileError(FileErrorText("Cannot create file", target_, LastFileError()));
}

SiblingTempFile::~SiblingTempFile() {
  if (!committed_) {
    file_.Close();
    RemoveFile(temp_path_);
  }
}

void SiblingTempFile::Commit(bool sync_first) {
  // Synced before the rename, or a crash could leave the new name on disk without its data.
  if (sync_first && !file_.Sync()) {
    throw EFileError(FileErrorText("Cannot write file", target_, LastFileError()));
  }
  if (!file_.Close())
    throw EFileError(FileErrorText("Cannot write file", target_, LastFileError()));
  if (!RenameOver(temp_path_, target_)) {
    throw EFileError(FileErrorText("Cannot create file", target_, LastFileError()));
  }
  // Set last, so that after a throw above the destructor still removes the temporary file.
  committed_ = true;
}

// The target keeps its old content until the rename; a failed write touches only the temporary
// file.
void ReplaceFileContent(const std::string& path, std::string_view data, bool sync_first) {
  SiblingTempFile temp(path);
  if (!temp.file().WriteAll(data)) {
    throw EFileError(FileErrorText("Cannot write file", path, LastFileError()));
  }
  temp.Commit(sync_first);
}

}  // namespace picvault
