/*
 * Keeps a result file in step with a growing list of lines, appending where it can and replacing
 * the file where it can't, and derives the names that go with such a file. The public Save calls
 * all end in the private one, which compares the request with last_, the record of what this
 * writer left on disk. Only a match leads to TryAppend; otherwise WriteWhole replaces the file,
 * and it is opened again for later appends.
 */
#include "store/result_file.h"

#include "store/file_io.h"
#include "text/trim.h"

namespace picvault {

std::string ResultFileName(std::string_view account_name) {
  const std::string_view name = Trim(account_name);
  std::string file_name(name);
  file_name += ".txt";
  bool plain = name != "." && name != "..";
  for (const char c : name) {
    // Unsigned, so that UTF-8 bytes from 128 up don't count as control characters where char is
    // signed.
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

void ResultFileWriter::Save(const std::string& path, std::span<const std::string> lines,
                            std::uint64_t generation) {
  if (lines.empty()) {
    Save(path, lines, {}, generation);
  } else {
    // Takes the last line as the new one: of 5 lines, 1 is appended if the file holds 4, and any
    // other count there means a whole write. An empty list has no last line to split off.
    Save(path, lines.first(lines.size() - 1), lines.last(1), generation);
  }
}

void ResultFileWriter::Save(const std::string& path, std::span<const std::string> lines,
                            std::span<const std::string> added, std::uint64_t generation) {
  Save(path, lines.size(), added.size(), ResultFileText(added), generation,
       [&] { return ResultFileText(lines) + ResultFileText(added); });
}

void ResultFileWriter::Save(const std::string& path, std::size_t listed, const LineBlock& added,
                            std::uint64_t generation,
                            const std::function<std::string()>& whole_text) {
  Save(path, listed, added.size(), added.text(), generation, whole_text);
}

void ResultFileWriter::Save(const std::string& path, std::size_t listed, std::size_t added,
                            std::string_view added_text, std::uint64_t generation,
                            const std::function<std::string()>& whole_text) {
  // The count alone would miss a line replaced by another, so the generation must match too.
  const bool holds_lines =
      last_ && last_->path == path && last_->generation == generation && last_->lines == listed;
  if (holds_lines && (added == 0 || TryAppend(added_text))) {
    last_->lines = listed + added;
    return;
  }
  // Forgotten before the write: if that throws, the next Save finds no record and writes the file
  // whole again.
  last_.reset();
  recheck_ = true;
  WriteWhole(path, whole_text());
  // If this open fails, last_ stays empty and the next Save writes the whole file.
  if (auto file = AppendingFile::Open(path, /*create=*/false)) {
    last_.emplace(OnDisk{path, generation, listed + added, std::move(*file)});
  }
}

// False means the file was changed by someone else and nothing was appended; a failed append
// throws instead. Needs last_ to be set.
bool ResultFileWriter::TryAppend(std::string_view text) {
  if (recheck_) {
    if (!last_->file.Unchanged()) return false;  // someone else changed it: write it whole
    recheck_ = false;
  }
  // The lines were most often made on another thread. On this project's virtual machines the
  // kernel copies memory last written on another core slowly: 4 KB so written took 10 µs, and
  // 4 µs when copied into a buffer of the writing thread's first, as they are here.
  staging_.assign(text);
  // What was partly written is taken back, so the file still holds exactly the saved lines.
  if (!last_->file.Append(staging_)) {
    // Read first, before another call can change it; the path is copied because reset() destroys
    // the one in last_.
    const int error_number = LastFileError();
    const std::string path = last_->path;
    if (last_->file.broken()) last_.reset();
    throw EFileError(FileErrorText("Cannot write file", path, error_number));
  }
  return true;
}

std::string ResultLockPath(const std::string& result_path) {
  return result_path + ".lock";
}

std::string BeingWrittenText(const std::string& result_file, long holder) {
  return result_file + " is being written by another harvest" +
         (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string());
}

std::string KeptPagePath(const std::string& result_path) {
  const std::string_view stem =
      std::string_view(result_path).ends_with(".txt")
          ? std::string_view(result_path).substr(0, result_path.size() - 4)
          : std::string_view(result_path);
  return std::string(stem) + ".page1.html";
}

std::int64_t ResultFileLines(const std::string& path) {
  File file = File::OpenToRead(path);
  if (!file) return 0;
  std::int64_t lines = 0;
  bool open_line = false;
  char buffer[1 << 16];
  for (std::int64_t n; (n = file.Read(buffer, sizeof buffer)) > 0;) {
    for (std::int64_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') ++lines;
      open_line = buffer[i] != '\n';
    }
  }
  // "a\r\nb" has one line end and one open line, so 2; an empty file gives 0.
  return lines + (open_line ? 1 : 0);
}

std::string ResultFileText(std::span<const std::string> lines) {
  return LineBlock(lines).text();
}

void ResultFileWriter::WriteWhole(const std::string& path, const std::string& content) {
  ReplaceFileContent(path, content, /*sync_first=*/true);
}

}  // namespace picvault
