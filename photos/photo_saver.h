#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/settings.h"

namespace picvault {

struct PhotoSaverOptions {
  FetchPolicy policy;  // the pages' own: retries, time-outs, CA file, proxy, user agent
  int jobs = 4;        // transfers at once, whatever their folders
  std::uint64_t max_bytes = 256ull << 20;
  // Addresses on loopback or private networks may be asked for (the viewer is on one).
  bool private_hosts = false;
};

// How one photo ended.
struct PhotoEnd {
  enum class Result { Saved, AlreadyThere, Failed };
  std::string address;
  std::string account;  // as given with the photo
  std::string path;     // its file, or the one it was to be
  std::uint64_t bytes = 0;
  Result result = Result::Failed;
  std::string cause;  // why it failed
};

struct PhotoCounts {
  std::size_t known = 0;  // different photos given
  std::size_t saved = 0;
  std::size_t already_there = 0;
  std::size_t failed = 0;
  std::uint64_t bytes = 0;  // received so far
  std::size_t done() const { return saved + already_there + failed; }
};

// Saves photos, each into the folder given with it, from a thread of its own that drives every
// transfer through one libcurl multi handle: at most `jobs` at once, multiplexed over HTTP/2
// where a host offers it. A photo is written to NAME.part and renamed to NAME only when whole;
// a transfer cut short (a stop, a passing fault that outlasted the retries) keeps its .part,
// and a later run goes on from it with Range and If-Range. A photo whose folder's index says it
// is saved, and whose file is still there, is not asked for again.
class PhotoSaver {
 public:
  // Runs on the saver's thread as each photo ends.
  using OnEnd = std::function<void(const PhotoEnd&)>;
  // Runs on the saver's thread, about ten times a second while photos arrive.
  using OnProgress = std::function<void(const PhotoCounts&)>;

  PhotoSaver(PhotoSaverOptions options, OnEnd on_end, OnProgress on_progress, std::stop_token stop);
  ~PhotoSaver();  // as Finish()
  PhotoSaver(const PhotoSaver&) = delete;
  PhotoSaver& operator=(const PhotoSaver&) = delete;

  // Queues the photos at `addresses` for `folder` (made when missing). A photo given twice for
  // one folder is saved once.
  void Add(const std::string& folder, const std::string& account,
           std::span<const std::string> addresses);
  // No more photos come: returns once every photo queued has ended, or at once after a stop.
  void Finish();
  PhotoCounts Counts() const;
  // Every photo queued has ended (or a stop came).
  bool Idle() const;

  class Engine;

 private:
  std::unique_ptr<Engine> engine_;
  std::thread thread_;
};

}  // namespace picvault
