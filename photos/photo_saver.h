#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "net/fetch_policy.h"

namespace picvault {

struct PhotoSaverOptions {
  // The pages' own: retries, time-outs, CA file, proxy, user agent, cookies (in a jar of the
  // saver's own, unless the policy brings one); not the pages' headers.
  FetchPolicy policy;
  int jobs = 4;  // transfers at once, whatever their folders
  std::uint64_t max_bytes = 256ull << 20;
  // Addresses on loopback or private networks may be asked for (the viewer is on one).
  bool private_hosts = false;
  // "Name: value" lines sent with every photo request; {page} stands for the address of the
  // page the photo was found on, or `unknown_page` when that is not known.
  std::vector<std::string> headers{};
  std::string unknown_page{};
  // The transfers give way to the rest of the program (the grid's thumbnails to a harvest):
  // the transfer loop runs with GiveWayToOtherWork.
  bool background = false;
};

// The calling thread takes a smaller share of a busy processor (a nice value of 10, where
// threads have one of their own), never none: background work goes on, more slowly, while
// other work wants the processor.
void GiveWayToOtherWork();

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

// A photo fetched into memory instead of saved: a thumbnail, or a look at a photo.
struct FetchedPhoto {
  std::string address;
  std::string bytes;  // the whole picture, when it came
  std::string type;   // its media type ("image/jpeg"), as the answer named it
  long status = 0;    // the last answer's HTTP status
  std::string cause;  // why it did not come, in the fetch's words; empty when it did
  bool ok() const { return cause.empty(); }
};

struct PhotoCounts {
  std::size_t known = 0;  // different photos given
  std::size_t saved = 0;
  std::size_t already_there = 0;
  std::size_t failed = 0;
  std::uint64_t bytes = 0;  // received so far
  std::size_t done() const { return saved + already_there + failed; }
};

// Saves photos, each into the folder given with it, and fetches photos into memory, from a
// thread of its own that drives every transfer through one libcurl multi handle: at most `jobs`
// at once, multiplexed over HTTP/2 where a host offers it. A photo is written to NAME.part and
// renamed to NAME only when whole; a transfer cut short (a stop, a passing fault that outlasted the
// retries) keeps its .part, and a later run goes on from it with Range and If-Range. A photo whose
// folder's index says it is saved, and whose file is still there, is not asked for again.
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

  // Queues the photos at `addresses`, found on the page at `page` (empty: not known), for
  // `folder` (made when missing). A photo given twice for one folder is saved once.
  void Add(const std::string& folder, const std::string& account,
           std::span<const std::string> addresses, const std::string& page = {});
  // Queues a fetch of the photo at `address`, found on the page at `page` (empty: not known),
  // into memory: `on_fetched` runs on the saver's thread when it has ended, unless it was called
  // off. Not counted in Counts(). Returns what calls it off.
  using OnFetched = std::function<void(FetchedPhoto)>;
  std::uint64_t Fetch(const std::string& address, const std::string& page, OnFetched on_fetched);
  // Calls off a fetch: it is dropped if it has not begun, and ended if it has.
  void CallOff(std::uint64_t ticket);
  // From now on at most `jobs` transfers at once (1 to the options' `jobs`); those under way
  // go on.
  void SetTransfersAtOnce(int jobs);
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
