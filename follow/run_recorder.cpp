#include "follow/run_recorder.h"

#include <exception>
#include <filesystem>
#include <iterator>
#include <utility>

#include "store/fs_path.h"

namespace picvault {

namespace {

// The log's size, in pages, at which the tidying thread copies it into the file. SQLite's own
// choice is a thousand; kept far shorter, the copy that falls to the last connection as it
// closes (the file then stands whole without its log) is short too: a run of 200 checks wrote
// about 300 pages, and copying them all as it ended took 10 ms, as long as its last hundred.
constexpr int kLogPages = 100;

// How long changes that nobody waits for are gathered into one transaction, and how many at
// most.
constexpr std::chrono::milliseconds kGathering(4);
constexpr std::size_t kGatheredChanges = 512;

// The waits before each new try of a batch whose connection was lost: about ten seconds in all.
constexpr std::chrono::milliseconds kRetryWaits[] = {
    std::chrono::milliseconds(100),  std::chrono::milliseconds(300),
    std::chrono::milliseconds(600),  std::chrono::milliseconds(1000),
    std::chrono::milliseconds(2000), std::chrono::milliseconds(3000),
    std::chrono::milliseconds(3000), std::chrono::milliseconds(0)};

}  // namespace

RunRecorder::RunRecorder(std::string path, std::function<void(const std::string&)> say,
                         LibraryPlace place, std::optional<Library> reader,
                         std::future<Library> writer)
    : path_(std::move(path)),
      say_(std::move(say)),
      place_(std::move(place)),
      reader_(std::move(reader)),
      opening_(std::move(writer)),
      tidier_([this](std::stop_token stop) { Tidy(std::move(stop)); }),
      thread_([this](std::stop_token stop) { Write(std::move(stop)); }) {
  if (!reader_) return;
  try {
    Reading(*reader_);
  } catch (const ELibraryError&) {
    reader_.reset();  // opened anew at the first read
  }
}

RunRecorder::~RunRecorder() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;  // the log is left to the last connection to close
  }
  thread_.request_stop();  // it writes what is left first
  thread_.join();
  tidier_.request_stop();  // it lets go of what is left first
  tidier_.join();
}

std::optional<std::future<bool>> RunRecorder::Give(std::function<void(Library&)> change,
                                                   bool waited) {
  std::optional<std::future<bool>> written;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (failed_) return std::nullopt;
    // The writing thread wakes for what it waits for: a first change, one waited for, or a
    // batch full. Woken for every change while it gathers them, it cost a thread's wake-up and
    // its sleep again for each.
    wake = queue_.empty() || waited || queue_.size() + 1 >= kGatheredChanges;
    if (queue_.empty()) first_given_ = std::chrono::steady_clock::now();
    queue_.push_back({std::move(change), std::nullopt});
    if (waited) {
      written = queue_.back().written.emplace().get_future();
      waited_for_ = true;
    }
  }
  if (wake) given_.notify_one();
  return written;
}

void RunRecorder::Post(std::function<void(Library&)> change) {
  Give(std::move(change), false);
}

bool RunRecorder::With(std::function<void(Library&)> change) {
  auto written = Give(std::move(change), true);
  return written && written->get();
}

bool RunRecorder::Flush(std::chrono::milliseconds limit) {
  auto written = Give([](Library&) {}, true);
  return written && written->wait_for(limit) == std::future_status::ready && written->get();
}

bool RunRecorder::Read(const std::function<void(Library&)>& read) {
  if (!Usable()) return false;
  std::lock_guard lock(reading_);
  return OnConnection(reader_, Reading, read);
}

bool RunRecorder::Claim(const std::function<void(Library&)>& claim) {
  return IsPostgresUri(path_) ? Read(claim) : With(claim);
}

bool RunRecorder::OnConnection(std::optional<Library>& connection,
                               const std::function<void(Library&)>& opened,
                               const std::function<void(Library&)>& work) {
  // A connection lost (the server restarted, the network dropped) is a passing fault: what was
  // being done, undone with it, is done again on a new one, a few times over some seconds,
  // before the run says what it could not record. Once lost, a server that cannot be reached
  // yet (still starting) is tried again too.
  bool lost = false;
  for (int attempt = 0;; ++attempt) {
    try {
      if (!connection) {
        connection.emplace(Open());
        if (opened) opened(*connection);
      }
      work(*connection);
      return true;
    } catch (const ELibraryError& e) {
      connection.reset();
      lost = lost || dynamic_cast<const ELibraryLost*>(&e) != nullptr;
      if (lost && attempt + 1 < static_cast<int>(std::size(kRetryWaits))) {
        std::this_thread::sleep_for(kRetryWaits[attempt]);
        continue;
      }
      Failed(e);
      return false;
    }
  }
}

Library RunRecorder::Open() const {
  Library library(path_);
  library.Place(place_);
  return library;
}

bool RunRecorder::Unrecorded() {
  std::lock_guard lock(mutex_);
  return failed_;
}

bool RunRecorder::Usable() {
  std::lock_guard lock(mutex_);
  return !failed_;
}

void RunRecorder::Failed(const ELibraryError& e) {
  std::vector<Change> dropped;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = !std::exchange(failed_, true);
    dropped.swap(queue_);
    waited_for_ = false;
  }
  for (Change& change : dropped) {
    if (change.written) change.written->set_value(false);
  }
  // Once: what follows would only say it again.
  if (first && say_) say_(NotRecordedText(e.what()));
}

void RunRecorder::Write(std::stop_token stop) {
  const auto log_grown = [this](Library& library) {
    library.OnLogGrown([this](int pages) {
      {
        std::lock_guard lock(mutex_);
        if (pages < copied_pages_) copied_pages_ = 0;  // the log started over
        // While the writes go on, the log does not start over: what counts is what it
        // gained since the last copy, which a copy asked for again would copy alone.
        if (log_grown_ || pages - copied_pages_ < kLogPages) return;
        log_grown_ = true;
        log_pages_ = pages;
      }
      tidy_.notify_one();
    });
  };
  // Opened before the first change comes (a server's connection takes some milliseconds). One
  // that cannot be opened now is tried again, and said, with the first change.
  try {
    writer_.emplace(opening_.valid() ? opening_.get() : Open());
    log_grown(*writer_);
  } catch (const std::exception&) {
    writer_.reset();  // whatever it was, said with the first change if it stays
  }
  for (;;) {
    std::vector<Change> batch;
    {
      std::unique_lock lock(mutex_);
      // Asked to stop, it still writes what was given.
      given_.wait(lock, stop, [&] { return !queue_.empty(); });
      if (queue_.empty()) return;
      // What nobody waits for goes in with what follows it in the next few milliseconds: a
      // transaction writes the pages its changes share once (a file library writes each page
      // of its log again each commit; a server waits for its disk), and checks end some tens
      // of microseconds apart. Counted from the first of them: those that came while the last
      // batch was written have waited already.
      if (!waited_for_ && !stop.stop_requested()) {
        given_.wait_until(lock, stop, first_given_ + kGathering,
                          [&] { return queue_.size() >= kGatheredChanges || waited_for_; });
      }
      batch.swap(queue_);
      waited_for_ = false;
    }
    const bool written =
        Usable() && OnConnection(writer_, log_grown, [&](Library& library) {
          // A change that fails alone (not the library) is left out.
          library.InOneTransaction(batch.size(), [&](std::size_t i) { batch[i].change(library); });
        });
    for (Change& change : batch) {
      if (change.written) change.written->set_value(written);
    }
    {
      std::lock_guard lock(mutex_);
      for (Change& change : batch) written_.push_back(std::move(change));
    }
    tidy_.notify_one();
  }
}

void RunRecorder::Tidy(std::stop_token stop) {
  // Copied in by a connection of its own, the log does not hold up the writes, nor they the
  // copy.
  std::optional<Library> copier;
  auto copy_in = [&] {
    try {
      if (!copier) copier.emplace(path_);
      copier->CopyLogIn();
    } catch (const ELibraryError&) {
      copier.reset();  // said by the writing thread, if the runs cannot be written either
    }
  };
  for (;;) {
    std::vector<Change> done;
    bool grown = false;
    int pages = 0;
    {
      std::unique_lock lock(mutex_);
      tidy_.wait(lock, stop, [&] { return !written_.empty() || log_grown_; });
      if (written_.empty() && !log_grown_) return;
      done.swap(written_);
      grown = std::exchange(log_grown_, false) && !finishing_;
      pages = log_pages_;
    }
    done.clear();  // what they held let go of first: a harvest may wait for its lock
    if (!grown) continue;
    copy_in();
    std::lock_guard lock(mutex_);
    copied_pages_ = pages;
  }
}

std::string LibraryName(const std::string& result_path) {
  return Utf8Path(std::filesystem::absolute(FsPath(result_path)).lexically_normal());
}

std::string NotRecordedText(const std::string& why) {
  return "this run is not recorded in the library: " + why;
}

}  // namespace picvault
