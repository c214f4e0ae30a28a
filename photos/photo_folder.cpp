#include "photos/photo_folder.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "photos/photo_names.h"
#include "store/fs_path.h"

namespace picvault {
namespace {

FileLock TakeLock(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(FsPath(folder), error);
  if (error || !FolderExists(folder)) {
    throw EFileError("Cannot create the folder \"" + folder + "\". " +
                     (error ? error.message() : std::string("Not a folder")));
  }
  long holder = 0;
  auto lock = FileLock::TryTake(JoinPath(folder, kPhotoLockName), &holder);
  if (!lock) {
    throw EFileError("\"" + folder + "\" is being saved into by another Picvault" +
                     (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string()));
  }
  return std::move(*lock);
}

std::optional<PhotoRecord> RecordOfLine(std::string_view line) {
  const auto json = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object() || !json.contains("address") || !json.contains("file") ||
      !json["address"].is_string() || !json["file"].is_string()) {
    return std::nullopt;
  }
  PhotoRecord record{json["address"], json["file"]};
  record.partial = json.value("partial", false);
  record.validator = json.value("validator", std::string());
  record.bytes = json.value("bytes", std::uint64_t{0});
  // A name in the index that is not a plain name of this folder is not ours.
  if (record.file.empty() || record.file.find('/') != std::string::npos || record.file == "." ||
      record.file == "..") {
    return std::nullopt;
  }
  return record;
}

// Every record of an index's text, in order.
template <typename Take>
void ForEachRecord(std::string_view text, Take&& take) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (auto record = RecordOfLine(text.substr(at, end - at))) take(std::move(*record));
    at = end + 1;
  }
}

}  // namespace

std::unordered_map<std::string, std::string> SavedPhotosIn(const std::string& folder) {
  std::unordered_map<std::string, std::string> saved;
  std::string text;
  try {
    const std::string index = JoinPath(folder, kPhotoIndexName);
    if (!FileExists(index)) return saved;
    text = ReadWholeFile(index);
  } catch (const EFileError&) {
    return saved;
  }
  ForEachRecord(text, [&](PhotoRecord record) {
    // The last line for an address has the last word on it.
    if (record.partial) {
      saved.erase(record.address);
    } else {
      saved[record.address] = JoinPath(folder, record.file);
    }
  });
  return saved;
}

PhotoFolder::PhotoFolder(std::string path) : path_(std::move(path)), lock_(TakeLock(path_)) {
  const std::string index = JoinPath(path_, kPhotoIndexName);
  if (FileExists(index)) {
    const std::string text = ReadWholeFile(index);
    torn_end_ = !text.empty() && text.back() != '\n';
    ForEachRecord(text, [this](PhotoRecord record) {
      taken_.insert(record.file);
      records_[record.address] = std::move(record);
    });
  }
  index_ = AppendingFile::Open(index, /*create=*/true);
  if (!index_) throw EFileError(FileErrorText("Cannot create file", index, LastFileError()));
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(FsPath(path_), error)) {
    taken_.insert(Utf8Path(entry.path().filename()));
  }
  if (error) throw EFileError("Cannot read the folder \"" + path_ + "\". " + error.message());
}

const PhotoRecord* PhotoFolder::Recorded(const std::string& address) const {
  const auto found = records_.find(address);
  return found == records_.end() ? nullptr : &found->second;
}

std::string PhotoFolder::FreeName(const std::string& address) {
  const std::string base = PhotoFileName(address);
  for (int n = 1;; ++n) {
    std::string name = n == 1 ? base : NumberedName(base, n);
    if (!taken_.contains(name) && !taken_.contains(name + ".part") && name != kPhotoIndexName &&
        name != kPhotoLockName) {
      taken_.insert(name);
      claimed_[address] = name;
      return name;
    }
  }
}

std::string PhotoFolder::Claim(const std::string& address) {
  if (const auto claimed = claimed_.find(address); claimed != claimed_.end()) {
    return claimed->second;
  }
  if (const PhotoRecord* record = Recorded(address)) {
    claimed_[address] = record->file;
    return record->file;
  }
  return FreeName(address);
}

std::string PhotoFolder::ClaimAnother(const std::string& address) {
  claimed_.erase(address);
  return FreeName(address);
}

void PhotoFolder::Record(const PhotoRecord& record) {
  nlohmann::ordered_json json{{"address", record.address}, {"file", record.file}};
  if (record.partial) {
    json["partial"] = true;
    if (!record.validator.empty()) json["validator"] = record.validator;
  } else {
    json["bytes"] = record.bytes;
  }
  std::string line = torn_end_ ? "\n" : "";
  line += json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line += '\n';
  if (!index_->Append(line)) {
    throw EFileError(
        FileErrorText("Cannot write file", JoinPath(path_, kPhotoIndexName), LastFileError()));
  }
  torn_end_ = false;
  records_[record.address] = record;
}

}  // namespace picvault
