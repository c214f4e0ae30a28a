#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/fetch_turns.h"
#include "engine/result_store.h"
#include "photos/photo_saver.h"
#include "settings/settings.h"
#include "store/file_lock.h"
#include "viewer/viewer_profile.h"

namespace picvault {

// One gallery to harvest into one result file.
struct Job {
  std::string account;      // as the output names it: the trimmed name, "photooftheday", "popular"
  std::string first_url;    // the gallery's first page
  std::string viewer_base;  // "http(s)://host[:port]", for the next-page addresses
  std::string result_path;
  std::string error;           // set when the job cannot run at all (a name that is no file name)
  std::string photo_folder{};  // where its photos go; empty: they are not saved
  // Mode::Resume from here rather than from the resume file: lines the result file holds past
  // it (pages read after it was noted) are read again; a file that holds fewer starts over.
  std::optional<ResumePoint> resume_from{};
};

enum class Mode {
  Plain,   // harvest every page; the result file becomes the list
  Update,  // harvest up to the first page holding a saved address; new ones go first
  Resume,  // go on where the resume file says the last run ended, appending
};

struct RunOptions {
  FetchPolicy policy;  // each job's harvest has its own cookie jar made from it
  // How the viewer's pages are read; the built-in rules when none is given.
  std::shared_ptr<const ViewerProfile> profile = DefaultProfilePtr();
  Mode mode = Mode::Plain;
  int max_pages = 0;  // 0: no limit
  // Takes each page's addresses (the new ones under --update) once the page has been read,
  // for jobs with a photo folder.
  PhotoSaver* photos = nullptr;
};

enum class Ending {
  Complete,       // the last page was reached
  ReachedSaved,   // --update: a page held an address already saved
  MaxPages,       // --max-pages pages were fetched
  Empty,          // the first page is an empty gallery's, as the profile tells one
  Stopped,        // by a signal
  Failed,         // a page failed after its retries, or a file could not be written
  NotUnderstood,  // the first page held no photo and no next-page link, and is no empty gallery
};

struct Outcome {
  Ending ending = Ending::Complete;
  int pages = 0;                  // fetched in this run
  int at_page = 0;                // the page it failed or stopped at, or held saved addresses
  std::size_t addresses = 0;      // found in this run
  std::size_t new_addresses = 0;  // --update: listed before the old lines
  bool update = false;            // the run was an update of an existing file
  std::string error;              // why it failed
  bool challenged = false;        // it failed on a challenge or rate-limit page
  bool resumable = false;         // a resume file was written
  std::string kept_page;          // where the page not understood was kept
  bool locked = false;            // another harvest holds the result file: nothing was done
  std::optional<ResumePoint> resume_point;  // where a run that ended early goes on
  std::optional<std::size_t> lines;         // in the result file after the run, when known
};

// Ended as asked: the exit status is 0 only when every job did.
bool EndedAsAsked(const Outcome& outcome);

// Where the output of a run goes. Called on the job's thread, except Retrying, which comes
// from the job's fetching thread, and an update's Addresses, which come from the thread that
// calls PagesRead::Finish.
class Sink {
 public:
  virtual ~Sink() = default;
  // Addresses of `page` once the result file holds them (under --update: the new ones, once,
  // after the file was written, with the page each was found on).
  virtual void Addresses(const Job& job, std::span<const std::string> addresses,
                         std::span<const int> pages) = 0;
  virtual void Receiving(const Job&, int /*page*/, std::uint64_t /*bytes*/,
                         std::size_t /*addresses*/) {}
  virtual void PageDone(const Job&, int /*page*/, std::size_t /*bytes*/,
                        std::size_t /*addresses*/) {}
  virtual void Retrying(const Job&, int /*page*/, const std::string& /*text*/) {}
  // The viewer moved for good to `new_base`, where the rest of the gallery is asked for.
  virtual void Moved(const Job&, const std::string& /*new_base*/) {}
  // The harvest has begun: the result file's lock is held, the first page about to be asked for.
  virtual void Began(const Job&) {}
  // A page's addresses are in the result file (not under --update); a run cut off from here on
  // would go on at `next`.
  virtual void PageSaved(const Job&, const ResumePoint& /*next*/) {}
  // The harvest has ended with `outcome`, its result file on the disk (not for one that did
  // not get the result file's lock). The lock comes along, and is let go when `lock` goes: a
  // sink that records the run elsewhere may keep it until the record is in, so that no other
  // harvest of the file begins before it can see how this one ended.
  virtual void Ended(const Job&, const Outcome& /*outcome*/, FileLock /*lock*/) {}
};

// Follows the gallery of `job` from page to page with the same page rules as the window. The
// result file holds every address handed to the sink. A first page that holds no photo and no
// next-page link ends the harvest as an empty gallery, or as not understood (the result file
// left as it was, the page kept beside it); a challenge page is a passing fault of its fetch. Ends
// when the last page is reached, a page fails after its retries, `stop` is requested, or as
// `options` say. From its first page to its end the harvest holds the result file's lock: a second
// harvest of the same file, in this process or another, fails at once without asking for anything.
// The result file is on the disk when the outcome comes back.
Outcome RunHarvest(const Job& job, const RunOptions& options, Sink& sink, std::stop_token stop);

// The same harvest in two steps, for a caller with more jobs to run: the constructor reads every
// page (into the result file, to the sink); Finish then puts the result file on the disk, writes
// the resume file or the update's list, lets go of the lock and says how it ended. Until Finish
// the lock is held, and the result file may not be on the disk yet. With `turns`, the harvest
// gets ready and then waits for a turn before it asks for its first page, and gives the turn
// back once its pages are read.
class PagesRead {
 public:
  PagesRead(Job job, const RunOptions& options, Sink& sink, std::stop_token stop,
            FetchTurns* turns = nullptr);
  ~PagesRead();
  PagesRead(PagesRead&&) noexcept;
  PagesRead& operator=(PagesRead&&) noexcept;
  Outcome Finish();  // once
  const Job& job() const;
  // Whether Finish has a file to write and wait for: not so for an update that found nothing
  // new, or a harvest that never began.
  bool WritesAtFinish() const;

 private:
  class HarvestRun;
  std::unique_ptr<HarvestRun> run_;
};

// The resume file beside a result file.
std::string ResumePath(const std::string& result_path);

// The words of how a harvest ended: "the last page was reached", "page 3 failed: HTTP 404",
// "stopped at page 3", "stopped after 2 pages", "4 new addresses; page 1 holds addresses
// already saved", "the gallery is empty".
std::string EndingText(const Outcome& outcome);

// A word for how a harvest ended, for JSON Lines: "complete", "saved", "max-pages", "empty",
// "stopped", "challenge", "failed", "not-understood".
std::string EndingWord(const Outcome& outcome);

}  // namespace picvault
