#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "store/file_io.h"
#include "text/line_block.h"

namespace picvault {

// The result file's name for an account: the trimmed name followed by ".txt". Throws
// EFileError when that is not a plain file name (a path separator, a character Windows forbids
// in file names, a control character, or a name of "." or ".."), so nothing is ever written
// outside the folder it is joined to.
std::string ResultFileName(std::string_view account_name);

// One harvest per result file: the lock file beside it, and the words for a result file another
// harvest holds ("bob.txt is being written by another harvest (process 4242)").
std::string ResultLockPath(const std::string& result_path);
std::string BeingWrittenText(const std::string& result_file, long holder);

// Where the text of a gallery's first page that was not understood is kept, beside its result
// file: "bob.txt" gives "bob.page1.html".
std::string KeptPagePath(const std::string& result_path);

// The lines a result file holds (a last one without its line end counted too), read in
// pieces rather than whole; 0 for a file that cannot be read.
std::int64_t ResultFileLines(const std::string& path);

// `lines` as a result file holds them: each followed by CR LF.
std::string ResultFileText(std::span<const std::string> lines);

// Keeps a result file holding a list of lines, each followed by CR LF, in UTF-8 without a mark.
//
// Saving after one more line was added appends that line when the file still holds exactly
// the lines before it (as this writer left it, which the writer tells by its size); otherwise the
// file is written whole into a file beside it, which then replaces it, so lines already saved are
// never lost.
class ResultFileWriter {
 public:
  // `generation` names the current content of the list: it must change whenever lines are
  // removed or replaced, and stay while lines are only added.
  void Save(const std::string& path, std::span<const std::string> lines, std::uint64_t generation);
  // Makes the file hold `lines` followed by `added`: `added` appended in one write when the
  // file holds `lines` as this writer left it, else the whole list written anew.
  void Save(const std::string& path, std::span<const std::string> lines,
            std::span<const std::string> added, std::uint64_t generation);
  // The same for a list of `listed` lines followed by `added`; `whole_text` gives the whole
  // list, `added` included, as the file holds it, when it must be written anew.
  void Save(const std::string& path, std::size_t listed, const LineBlock& added,
            std::uint64_t generation, const std::function<std::string()>& whole_text);

  // Makes the next append look at the file first. Appends follow each other within
  // microseconds while a page is read, so the file is looked at once a page, not once a line.
  void Recheck() { recheck_ = true; }

 private:
  struct OnDisk {
    std::string path;
    std::uint64_t generation;
    std::size_t lines;
    AppendingFile file;
  };

  void Save(const std::string& path, std::size_t listed, std::size_t added,
            std::string_view added_text, std::uint64_t generation,
            const std::function<std::string()>& whole_text);
  bool TryAppend(std::string_view text);
  static void WriteWhole(const std::string& path, const std::string& content);

  std::optional<OnDisk> last_;
  std::string staging_;  // what is appended, copied here first
  bool recheck_ = true;
};

}  // namespace picvault
