#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/harvest_engine.h"
#include "photos/photo_saver.h"

namespace picvault::cli {

// Standard output and standard error of a run: addresses as plain lines, as ACCOUNT<TAB>ADDRESS
// lines (many accounts) or as JSON Lines; retries, progress and summaries on standard error.
// Every piece of standard output is whole lines written in one call, so jobs never interleave
// within a line; and a job never waits while another's lines are written: what comes meanwhile
// is written by the thread writing, after its own.
class Output : public Sink {
 public:
  enum class Format { Plain, Tabbed, JsonLines };
  Output(Format format, bool many, int accounts, Mode mode);

  void Addresses(const Job& job, std::span<const std::string> addresses,
                 std::span<const int> pages) override;
  void Receiving(const Job& job, int page, std::uint64_t bytes, std::size_t addresses) override;
  void PageDone(const Job& job, int page, std::size_t bytes, std::size_t addresses) override;
  void Retrying(const Job& job, int page, const std::string& text) override;
  void Moved(const Job& job, const std::string& new_base) override;

  // A job has ended: its line on standard error (and its record, for JSON Lines).
  // `resume_command` is how to go on, when the job left a resume file.
  void Finished(const Job& job, const Outcome& outcome, const std::string& resume_command);
  // A line of its own on standard error.
  void Note(const std::string& line);
  // The last line of a run of many accounts.
  void Summary(int complete, int accounts, const std::string& resume_command);

  // A photo has ended: a line on standard error when it failed, its record with JSON Lines.
  void Photo(const PhotoEnd& end);
  // How far the photos are, on the live line of a terminal.
  void PhotoProgress(const PhotoCounts& counts);
  // "photos: N saved, N already there, N failed".
  void PhotoSummary(const PhotoCounts& counts);

 private:
  // Standard output, taken in turn: the text given while a thread writes is written by that
  // thread next, in the order it came, so no thread waits for another's write.
  class StandardOutput {
   public:
    void Write(std::string_view text);

   private:
    std::mutex mutex_;
    bool writing_ = false;
    std::string pending_;  // given while a thread writes
    std::string written_;  // what the writing thread writes now
  };

  void ErrorLine(const std::string& text);  // under the lock
  void LiveLine(const std::string& text);   // under the lock
  void ShowLive();                          // under the lock: the page and photo parts

  const Format format_;
  const bool many_;
  const int accounts_;
  const Mode mode_;
  const bool live_;  // standard error is a terminal
  std::mutex mutex_;
  bool live_shown_ = false;
  std::chrono::steady_clock::time_point last_live_{};
  int done_ = 0;
  std::atomic<std::size_t> found_{0};
  StandardOutput stdout_;
  // How many accounts ended in each way that is not a plain harvest.
  struct Tally {
    int empty = 0, not_understood = 0, challenged = 0;
    void Count(const Outcome& outcome);
  } tally_;
  std::string page_live_;   // the harvest's part of the live line
  std::string photo_live_;  // the photos' part
  std::chrono::steady_clock::time_point photos_began_ = std::chrono::steady_clock::now();
};

}  // namespace picvault::cli
