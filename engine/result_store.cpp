#include "engine/result_store.h"

#include <nlohmann/json.hpp>

#include "store/file_io.h"
#include "store/result_file.h"

namespace picvault {

namespace {

void WriteWhole(const std::string& path, const std::string& content) {
  ReplaceFileContent(path, content, /*sync_first=*/true);
}

}  // namespace

ResultStore::ResultStore(std::string path, bool append) : path_(std::move(path)), append_(append) {}

void ResultStore::Save(std::span<const std::string> lines) {
  if (lines.empty()) return;
  const std::string text = ResultFileText(lines);
  if (!append_) {
    WriteWhole(path_, text);
    append_ = true;
    return;
  }
  if (!file_) {
    // Only this harvest writes the file (it holds the lock), so its length is known from here.
    file_ = AppendingFile::Open(path_, /*create=*/true);
    if (!file_) throw EFileError(FileErrorText("Cannot create file", path_, LastFileError()));
  }
  // A page partly written is taken back, so the file still ends after a whole page.
  if (!file_->Append(text)) {
    const int error_number = LastFileError();
    if (file_->broken()) file_.reset();
    throw EFileError(FileErrorText("Cannot write file", path_, error_number));
  }
}

void ResultStore::Sync() {
  if (file_ && !file_->Sync()) {
    throw EFileError(FileErrorText("Cannot write file", path_, LastFileError()));
  }
}

std::optional<SavedList> ReadSavedList(const std::string& path) {
  if (!FileExists(path)) return std::nullopt;
  return SavedList{ReadWholeFile(path)};
}

std::vector<std::string_view> SavedLines(const SavedList& list) {
  std::vector<std::string_view> lines;
  std::string_view rest = list.content;
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
  }
  return lines;
}

void KeepLines(const std::string& path, std::size_t lines) {
  const std::string content = ReadWholeFile(path);
  std::size_t end = 0;
  for (std::size_t i = 0; i < lines; ++i) {
    const std::size_t line_end = content.find("\r\n", end);
    if (line_end == std::string::npos) return;  // no more lines than that
    end = line_end + 2;
  }
  if (end == content.size()) return;
  if (!TruncateAt(path, static_cast<std::int64_t>(end))) {
    throw EFileError("Cannot cut \"" + path + "\" back to " + std::to_string(lines) +
                     " lines: " + SystemErrorText(LastFileError()));
  }
}

void WriteListBefore(const std::string& path, std::span<const std::string> lines,
                     std::string old_content) {
  if (!old_content.empty() && !old_content.ends_with("\r\n")) old_content += "\r\n";
  WriteWhole(path, ResultFileText(lines) + old_content);
}

void WriteResumeFile(const std::string& path, const ResumePoint& point) {
  const nlohmann::json json = {
      {"next", point.next_url}, {"page", point.page}, {"lines", point.lines}};
  WriteWhole(path, json.dump() + "\n");
}

std::optional<ResumePoint> ReadResumeFile(const std::string& path) {
  if (!FileExists(path)) return std::nullopt;
  const std::string text = ReadWholeFile(path);
  try {
    const nlohmann::json json = nlohmann::json::parse(text);
    ResumePoint point{json.at("next").get<std::string>(), json.at("page").get<int>(),
                      json.at("lines").get<std::size_t>()};
    if (!(point.next_url.starts_with("http://") || point.next_url.starts_with("https://")) ||
        point.page < 1) {
      throw EFileError("The resume file \"" + path + "\" makes no sense");
    }
    return point;
  } catch (const nlohmann::json::exception&) {
    throw EFileError("The resume file \"" + path + "\" cannot be read");
  }
}

}  // namespace picvault
