#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "store/file_io.h"

namespace picvault {

// A result file written a page at a time: each line followed by CR LF, UTF-8 without a mark.
// The first write of a new list replaces the file whole (an old list stays until then);
// later pages are appended in one write each, and a page that cannot be written whole is
// taken back, so the file always ends after a whole page.
class ResultStore {
 public:
  // `append`: the file's present lines are kept and pages go after them.
  ResultStore(std::string path, bool append);

  void Save(std::span<const std::string> lines);  // throws EFileError
  // Writes the pages appended out to the disk (the first write of a list is synced as it
  // replaces the file). Throws EFileError.
  void Sync();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool append_;
  std::optional<AppendingFile> file_;  // once the first page went after the present lines
};

// A result file as it stands. Nothing when there is no such file. Throws EFileError.
struct SavedList {
  std::string content;
};
std::optional<SavedList> ReadSavedList(const std::string& path);

// The lines of a saved list (CR LF after each; a last line without one counts too), as views
// into its content.
std::vector<std::string_view> SavedLines(const SavedList& list);

// `lines` each followed by CR LF, then `old_content` (given a CR LF at its end when it lacks
// one), written to a file beside `path` that then replaces it. Throws EFileError.
void WriteListBefore(const std::string& path, std::span<const std::string> lines,
                     std::string old_content);

// Cuts the result file after its first `lines` lines (each ended by LF, CR LF as it holds them).
// Throws EFileError.
void KeepLines(const std::string& path, std::size_t lines);

// Where a harvest that ended early goes on: the next page's address, its number, and the lines
// the result file held.
struct ResumePoint {
  std::string next_url;
  int page = 0;
  std::size_t lines = 0;
};

// Written whole into a file beside `path` that then replaces it. Throws EFileError.
void WriteResumeFile(const std::string& path, const ResumePoint& point);
// Nothing when there is no such file. Throws EFileError when it cannot be read or makes no
// sense.
std::optional<ResumePoint> ReadResumeFile(const std::string& path);

}  // namespace picvault
