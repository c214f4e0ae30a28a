#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace picvault {

// Thumbnails fetched from the network, kept on the disk for the next look: one file a thumbnail,
// named by a hash of its address, written whole (a file beside it, then renamed), at most
// `bound` bytes in all, the oldest dropped first. Safe to use from several threads.
class ThumbnailCache {
 public:
  // `folder` is made when missing; a bound of 0 keeps nothing.
  ThumbnailCache(std::string folder, std::uint64_t bound);

  // $XDG_CACHE_HOME/picvault/thumbnails, else ~/.cache/picvault/thumbnails.
  static std::string DefaultFolder();

  // The thumbnail of `address`, when it is kept.
  std::optional<std::string> Read(std::string_view address);
  // Keeps the thumbnail of `address`; a cache that cannot write keeps nothing, quietly.
  void Store(std::string_view address, std::string_view bytes);
  // Drops the thumbnail of `address` (one that does not decode, say).
  void Drop(std::string_view address);

  std::string PathOf(std::string_view address) const;
  std::uint64_t Bytes();  // kept now

 private:
  // When a file was written (nanoseconds since the epoch), and its place among files written
  // in the same nanosecond.
  using Age = std::pair<std::int64_t, std::uint64_t>;
  struct Kept {
    std::uint64_t bytes = 0;
    Age age;
  };
  void Forget(const std::string& name);  // under the lock
  void Scan();                           // under the lock: what the folder holds, once
  void TrimTo(std::uint64_t bound);      // under the lock: the oldest dropped until under the bound

  const std::string folder_;
  const std::uint64_t bound_;
  std::mutex mutex_;
  bool scanned_ = false;
  std::unordered_map<std::string, Kept> kept_;  // by file name
  std::map<Age, std::string> by_age_;           // the oldest first
  std::uint64_t total_ = 0;
  std::uint64_t next_order_ = 0;
};

}  // namespace picvault
