#include "platform/result_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "harvest/page_rules.h"
#include "platform/file_io.h"

namespace picvault {

std::string ResultFileName(std::string_view account_name) {
  const std::string_view name = Trim(account_name);
  std::string file_name(name);
  file_name += ".txt";
  bool plain = name != "." && name != "..";
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
      plain = false;
    }
  }
  if (!plain) {
    throw EFileError("Cannot create file \"" + file_name + "\": not a valid file name");
  }
  return file_name;
}

namespace {

bool SameFile(const struct stat& st, dev_t device, ino_t inode, off_t size, timespec modified) {
  return st.st_dev == device && st.st_ino == inode && st.st_size == size &&
         st.st_mtim.tv_sec == modified.tv_sec && st.st_mtim.tv_nsec == modified.tv_nsec;
}

std::string WithLineEnd(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 2);
  text.append(line);
  text += "\r\n";
  return text;
}

}  // namespace

void ResultFileWriter::Save(const std::string& path, std::span<const std::string> lines,
                            std::uint64_t generation) {
  const bool one_more = last_ && last_->path == path && last_->generation == generation &&
                        last_->lines + 1 == lines.size();
  if (one_more && TryAppend(path, lines.back())) {
    last_->lines = lines.size();
    return;
  }
  last_.reset();
  WriteWhole(path, lines);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    last_ = OnDisk{path, generation, lines.size(), st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  }
}

bool ResultFileWriter::TryAppend(const std::string& path, std::string_view line) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 ||
      !SameFile(st, last_->device, last_->inode, last_->size, last_->modified)) {
    return false;  // someone else changed the file: write it whole instead
  }
  if (!WriteAll(fd.get(), WithLineEnd(line))) {
    const int error_number = errno;
    // Take back a partly written line, so the file still holds exactly the saved lines.
    if (::ftruncate(fd.get(), st.st_size) != 0) last_.reset();
    throw EFileError(FileErrorText("Cannot write file", path, error_number));
  }
  if (::fstat(fd.get(), &st) != 0) return false;
  last_->size = st.st_size;
  last_->modified = st.st_mtim;
  return true;
}

void ResultFileWriter::WriteWhole(const std::string& path, std::span<const std::string> lines) {
  std::size_t total = 0;
  for (const auto& line : lines) total += line.size() + 2;
  std::string content;
  content.reserve(total);
  for (const auto& line : lines) {
    content += line;
    content += "\r\n";
  }
  SiblingTempFile temp(path);
  if (!WriteAll(temp.fd(), content)) {
    throw EFileError(FileErrorText("Cannot write file", path, errno));
  }
  temp.Commit(/*sync_first=*/true);
}

}  // namespace picvault
