#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "store/file_io.h"
#include "store/system.h"
#include "store/file_lock.h"

namespace picvault {

// What the index of a photo folder says of one address (its last line for it).
struct PhotoRecord {
  std::string address;
  std::string file;         // its name in the folder
  bool partial = false;     // on its way: FILE.part holds its first bytes
  std::string validator{};  // the ETag or Last-Modified of the answer those bytes came from
  std::uint64_t bytes = 0;  // of a saved photo
};

// The index: one JSON object a line, appended as photos start and end; a torn last line (a
// run that died mid-write) is left out when it is read. The lock keeps a second run out.
inline constexpr char kPhotoIndexName[] = ".picvault-photos.jsonl";
inline constexpr char kPhotoLockName[] = ".picvault-photos.lock";

// The photos a folder's index says are saved (not on their way), by address: their files' full
// paths; for a look, without the folder's lock. Nothing for a folder without an index; an index
// that cannot be read says nothing either.
std::unordered_map<std::string, std::string> SavedPhotosIn(const std::string& folder);

// A folder photos are saved into: made when missing, locked for the run, its index read and
// kept, and the names in it known, so that no photo is ever saved over another file.
class PhotoFolder {
 public:
  // Throws EFileError: the folder cannot be made, read or locked ("... is being saved into by
  // another Picvault (process N)").
  explicit PhotoFolder(std::string path);

  const std::string& path() const { return path_; }
  std::string PathOf(const std::string& name) const { return JoinPath(path_, name); }

  // The index's last word on `address`, if it has one.
  const PhotoRecord* Recorded(const std::string& address) const;
  // The name `address` is saved under: the one it has in the index, else its own name, or
  // that name with " (2)", " (3)"... when a file (or another address) has it. Claimed for the
  // address from now on.
  std::string Claim(const std::string& address);
  // A new name for `address` when a file took its claimed one meanwhile.
  std::string ClaimAnother(const std::string& address);
  // Adds a line to the index. Throws EFileError.
  void Record(const PhotoRecord& record);

 private:
  std::string FreeName(const std::string& address);

  std::string path_;
  FileLock lock_;
  std::optional<AppendingFile> index_;
  bool torn_end_ = false;
  std::unordered_map<std::string, PhotoRecord> records_;
  std::unordered_map<std::string, std::string> claimed_;  // address -> name
  std::unordered_set<std::string> taken_;                 // names in the folder or claimed
};

}  // namespace picvault
