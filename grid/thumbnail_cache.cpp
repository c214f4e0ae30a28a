/*
 * Keeps thumbnails as files in one folder, named by a hash of their address, and bounds the bytes
 * they take together. The folder is read once, on first use, into two maps, one by name and one by
 * age, and a running total; later calls work from these. Storing adds to them and then removes the
 * oldest written files until the total fits. Reading leaves a file's age alone, so removal goes by
 * time written, not time used. A bound of zero turns reading and storing off.
 */
#include "grid/thumbnail_cache.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "store/file_io.h"
#include "store/fs_path.h"
#include "store/system.h"

namespace picvault {

namespace {

// Files of the cache's own: a hash's hex digits; anything else in the folder is left alone.
constexpr std::size_t kNameLength = 40;

bool IsCacheName(const std::string& name) {
  return name.size() == kNameLength && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

ThumbnailCache::ThumbnailCache(std::string folder, std::uint64_t bound)
    : folder_(std::move(folder)), bound_(bound) {}

std::string ThumbnailCache::DefaultFolder() {
  return JoinPath(PicvaultFolder(UserFolder::kCache), "thumbnails");
}

namespace {

// A cached thumbnail's file name: the start of its address's SHA-256, in hex.
std::string NameOf(std::string_view address) {
  const QByteArray hash =
      QCryptographicHash::hash(QByteArray(address.data(), static_cast<qsizetype>(address.size())),
                               QCryptographicHash::Sha256);
  // 40 of the 64 digits, in lower case: the form IsCacheName accepts, without which a later run's
  // Scan would pass the file over.
  return hash.toHex().left(kNameLength).toStdString();
}

}  // namespace

std::string ThumbnailCache::PathOf(std::string_view address) const {
  return JoinPath(folder_, NameOf(address));
}

// Called with the mutex held, before the maps or the total are used.
void ThumbnailCache::Scan() {
  if (scanned_) return;
  scanned_ = true;
  std::error_code error;
  std::filesystem::create_directories(FsPath(folder_), error);
  for (const auto& entry : std::filesystem::directory_iterator(FsPath(folder_), error)) {
    const std::string name = Utf8Path(entry.path().filename());
    if (!IsCacheName(name)) continue;
    const std::optional<FileFacts> facts = FactsOf(JoinPath(folder_, name));
    if (!facts || !facts->regular) continue;
    // The counter keeps apart files written at the same time, which would otherwise share one key
    // in by_age_.
    const Age age{facts->written_ns, ++next_order_};
    kept_[name] = {static_cast<std::uint64_t>(facts->size), age};
    by_age_[age] = name;
    total_ += static_cast<std::uint64_t>(facts->size);
  }
  TrimTo(bound_);
}

std::optional<std::string> ThumbnailCache::Read(std::string_view address) {
  if (bound_ == 0) return std::nullopt;
  const std::string path = PathOf(address);
  {
    std::lock_guard lock(mutex_);
    Scan();
    if (!kept_.contains(NameOf(address))) return std::nullopt;
  }
  // Read outside the lock, so another thread may remove the file first; that failure counts as a
  // miss.
  try {
    return ReadWholeFile(path);
  } catch (const EFileError&) {
    return std::nullopt;
  }
}

void ThumbnailCache::Store(std::string_view address, std::string_view bytes) {
  // A thumbnail larger than the whole bound would push out every other and then itself.
  if (bound_ == 0 || bytes.size() > bound_) return;
  const std::string path = PathOf(address);
  const std::string name = NameOf(address);
  std::lock_guard lock(mutex_);
  Scan();
  try {
    ReplaceFileContent(path, bytes);
  } catch (const EFileError&) {
    return;  // a full disk, a folder that cannot be written: the thumbnail is fetched next time
  }
  const std::optional<FileFacts> facts = FactsOf(path);
  const Age age{facts ? facts->written_ns : 0, ++next_order_};
  // Takes off an earlier entry of the same name first: with a total of 100, replacing 40 bytes by
  // 30 gives 90, not 130.
  Forget(name);
  kept_[name] = {bytes.size(), age};
  by_age_[age] = name;
  total_ += bytes.size();
  TrimTo(bound_);
}

void ThumbnailCache::Drop(std::string_view address) {
  const std::string path = PathOf(address);
  std::lock_guard lock(mutex_);
  Scan();
  RemoveFile(path);
  Forget(NameOf(address));
}

void ThumbnailCache::Forget(const std::string& name) {
  const auto kept = kept_.find(name);
  if (kept == kept_.end()) return;
  total_ -= kept->second.bytes;
  by_age_.erase(kept->second.age);
  kept_.erase(kept);
}

std::uint64_t ThumbnailCache::Bytes() {
  std::lock_guard lock(mutex_);
  Scan();
  return total_;
}

void ThumbnailCache::TrimTo(std::uint64_t bound) {
  while (total_ > bound && !by_age_.empty()) {
    const std::string name = by_age_.begin()->second;
    RemoveFile(JoinPath(folder_, name));
    Forget(name);
  }
}

}  // namespace picvault
