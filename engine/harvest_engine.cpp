#include "engine/harvest_engine.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

#include "engine/page_fetcher.h"
#include "engine/result_store.h"
#include "net/download_url.h"
#include "store/file_io.h"
#include "store/file_lock.h"
#include "store/result_file.h"
#include "text/page_text.h"
#include "viewer/harvest_setup.h"
#include "viewer/page_chain.h"
#include "viewer/page_rules.h"

namespace picvault {

bool EndedAsAsked(const Outcome& outcome) {
  return outcome.ending == Ending::Complete || outcome.ending == Ending::ReachedSaved ||
         outcome.ending == Ending::MaxPages || outcome.ending == Ending::Empty;
}

std::string ResumePath(const std::string& result_path) {
  return result_path + ".resume";
}

namespace {

std::string Ended(const Outcome& o) {
  switch (o.ending) {
    case Ending::Complete:
      return "the last page was reached";
    case Ending::ReachedSaved:
      return "page " + std::to_string(o.at_page) + " holds addresses already saved";
    case Ending::MaxPages:
      return "stopped after " + std::to_string(o.pages) + " page" + (o.pages == 1 ? "" : "s");
    case Ending::Empty:
      return kEmptyGalleryText;
    case Ending::Stopped:
      return "stopped at page " + std::to_string(o.at_page);
    case Ending::Failed:
      if (o.at_page == 0) return o.error;
      return "page " + std::to_string(o.at_page) + " failed: " + o.error;
    case Ending::NotUnderstood:
      return o.error;
  }
  return {};
}

std::string NewAddresses(std::size_t n) {
  return std::to_string(n) + " new address" + (n == 1 ? "" : "es");
}

}  // namespace

std::string EndingWord(const Outcome& o) {
  switch (o.ending) {
    case Ending::Complete:
      return "complete";
    case Ending::ReachedSaved:
      return "saved";
    case Ending::MaxPages:
      return "max-pages";
    case Ending::Empty:
      return "empty";
    case Ending::Stopped:
      return "stopped";
    case Ending::Failed:
      return o.challenged ? "challenge" : "failed";
    case Ending::NotUnderstood:
      return "not-understood";
  }
  return {};
}

std::string EndingText(const Outcome& o) {
  if (!o.update || o.ending == Ending::Empty || o.ending == Ending::NotUnderstood) return Ended(o);
  if (o.ending == Ending::ReachedSaved) {
    return NewAddresses(o.new_addresses) + "; page " + std::to_string(o.at_page) +
           " holds addresses already saved";
  }
  if (o.ending == Ending::Complete) return NewAddresses(o.new_addresses) + "; " + Ended(o);
  return Ended(o) + "; nothing was saved";
}

namespace {

// What the run brings along from the files a run before it left.
struct Start {
  std::string url;
  int page = 1;
  bool append = false;               // --resume: pages go after the lines already saved
  std::size_t lines_before = 0;      // lines of the result file this run keeps
  std::optional<SavedList> saved{};  // --update: the list to put the new addresses before
};

// The addresses saved before an update, as views into its saved list: a table open to the
// next free slot, one allocation for all, where a hash set took one for each line and sorting
// them cost more than that.
class SavedAddresses {
 public:
  SavedAddresses() = default;
  explicit SavedAddresses(std::vector<std::string_view> lines) : lines_(std::move(lines)) {
    std::size_t size = 16;
    while (size < 2 * lines_.size()) size *= 2;
    slots_.assign(size, 0);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      std::size_t slot = Hash(lines_[i]);
      while (slots_[slot] != 0) slot = (slot + 1) & (slots_.size() - 1);
      slots_[slot] = i + 1;
    }
  }

  std::size_t size() const { return lines_.size(); }

  bool contains(std::string_view address) const {
    if (lines_.empty()) return false;
    for (std::size_t slot = Hash(address); slots_[slot] != 0;
         slot = (slot + 1) & (slots_.size() - 1)) {
      if (lines_[slots_[slot] - 1] == address) return true;
    }
    return false;
  }

 private:
  std::size_t Hash(std::string_view text) const {
    return std::hash<std::string_view>{}(text) & (slots_.size() - 1);
  }

  std::vector<std::string_view> lines_;
  std::vector<std::size_t> slots_;  // 1 + the index of a line in lines_, 0 for a free slot
};

Start Prepare(const Job& job, Mode mode) {
  Start start{job.first_url};
  if (mode == Mode::Resume) {
    const auto point =
        job.resume_from ? job.resume_from : ReadResumeFile(ResumePath(job.result_path));
    if (point) {
      const auto saved = ReadSavedList(job.result_path);
      std::size_t lines = saved ? SavedLines(*saved).size() : 0;
      if (job.resume_from && lines > point->lines) {
        // Pages saved after the point was noted are read again.
        KeepLines(job.result_path, point->lines);
        lines = point->lines;
      } else if (job.resume_from && lines < point->lines) {
        return start;  // the file lost what the point counts on: the gallery from its start
      }
      if (lines != point->lines) {
        throw EFileError("\"" + job.result_path + "\" holds " + std::to_string(lines) +
                         " lines, not the " + std::to_string(point->lines) +
                         " the resume file recorded; nothing was changed");
      }
      start.url = point->next_url;
      start.page = point->page;
      start.append = true;
      start.lines_before = lines;
    }
  } else if (mode == Mode::Update) {
    start.saved = ReadSavedList(job.result_path);
  }
  return start;
}

}  // namespace

// One job's harvest, as its steps: take the result file's lock and what earlier runs left,
// then page after page (wait for it, ask for the next, read it, save and print it), then write
// out how it ended.
class PagesRead::HarvestRun {
 public:
  HarvestRun(Job job, const RunOptions& options, Sink& sink, std::stop_token stop)
      : job_(std::move(job)),
        options_(options),
        profile_(*options.profile),
        sink_(sink),
        stop_(std::move(stop)),
        base_(job_.viewer_base) {}

  // Every page, unless the harvest cannot begin (the outcome then says why).
  void ReadPages(FetchTurns* turns) {
    if (!Begin()) return;
    std::optional<FetchTurns::Held> turn;
    if (turns) turn.emplace(*turns);
    sink_.Began(job_);
    fetcher_.emplace(HarvestPolicy(options_.policy, profile_), profile_, stop_,
                     [this](int page, const FetchFailure& failure, int retry, int retries,
                            std::chrono::milliseconds wait) {
                       sink_.Retrying(job_, page, RetryNoticeText(failure, retry, retries, wait));
                     });
    if (update_) fetcher_->ReadPhotosFirst();
    chain_.Visit(url_);
    fetcher_->Start(url_, page_);
    while (NextPage()) {
    }
    fetcher_.reset();  // a page asked for after the end is called off
  }

  // How it ended, written out, and the lock let go; nothing to write when it could not begin.
  Outcome Finish() {
    if (store_) WriteOut();
    outcome_.resume_point = resume_;
    if (lock_) sink_.Ended(job_, outcome_, *std::exchange(lock_, std::nullopt));
    return outcome_;
  }

  const Job& job() const { return job_; }

  bool WritesAtFinish() const { return store_ && (!update_ || !fresh_.empty()); }

 private:
  // The update's list, or the result file on the disk and the resume file.
  void WriteOut() {
    if (update_) {
      WriteUpdate();
      return;
    }
    // On the disk before anyone hears how it ended.
    try {
      store_->Sync();
    } catch (const std::exception& e) {
      if (outcome_.ending != Ending::Failed) Fail(e.what(), 0);
    }
    const std::string resume_path = ResumePath(job_.result_path);
    if (outcome_.ending == Ending::Complete || outcome_.ending == Ending::Empty) {
      RemoveFile(resume_path);
    } else if (resume_) {
      try {
        WriteResumeFile(resume_path, *resume_);
        outcome_.resumable = true;
      } catch (const std::exception& e) {
        outcome_.error += (outcome_.error.empty() ? "" : "; ") + std::string(e.what());
      }
    }
  }

  // The lock, and where the run starts from (the result file's store, once it can); false (the
  // outcome says why) when it cannot.
  bool Begin() {
    if (!job_.error.empty()) return Fail(job_.error, 0);
    try {
      // One harvest per result file, in this process or any other.
      long holder = 0;
      lock_ = FileLock::TryTake(ResultLockPath(job_.result_path), &holder, job_.result_path);
      if (!lock_) {
        outcome_.locked = true;
        throw EFileError(BeingWrittenText(job_.result_path, holder));
      }
      start_ = Prepare(job_, options_.mode);
    } catch (const std::exception& e) {
      return Fail(e.what(), 0);
    }
    update_ = start_.saved.has_value();
    outcome_.update = update_;
    if (update_) saved_ = SavedAddresses(SavedLines(*start_.saved));
    store_.emplace(job_.result_path, start_.append);
    lines_in_file_ = start_.lines_before;
    if (update_) {
      outcome_.lines = saved_.size();
    } else if (start_.append) {
      outcome_.lines = lines_in_file_;
    }
    page_ = start_.page;
    url_ = start_.url;
    return true;
  }

  // One page: false when the harvest ends with it.
  bool NextPage() {
    PageFetcher::Page fetched;
    try {
      fetched = fetcher_->Wait([this](std::uint64_t received) {
        sink_.Receiving(job_, page_, received, outcome_.addresses);
      });
    } catch (const EDownloadError& e) {
      outcome_.challenged = e.kind() == FetchFailure::Kind::Challenge;
      return FailAtPage(e.what(),
                        e.kind() == FetchFailure::Kind::Stopped ? Ending::Stopped : Ending::Failed);
    } catch (const EPageNotRead& e) {
      return FailAtPage(e.what());
    }
    NoteViewerMove();
    ++outcome_.pages;
    // The next page travels while this one is read and saved, unless this one may be the last
    // asked for: the page limit, or an update that may end with it. An update reads a page's
    // photos first: one that holds a saved address ends it, and needs no next-page link.
    const bool last_by_count = options_.max_pages > 0 && outcome_.pages >= options_.max_pages;
    const auto next_address = [&] {
      return NextPageAddress(profile_, fetched.scanned.found.next_marker, base_, job_.account,
                             chain_);
    };
    std::string next;
    bool asked = false;
    if (!update_) {
      next = next_address();
      asked = !next.empty() && !last_by_count;
      if (asked) AskFor(next);
    }
    std::optional<Ending> ending;
    bool reached_saved = false;
    try {
      fetcher_->ScanPhotos(fetched);
      const std::vector<std::string>& found = fetched.scanned.found.photos;
      reached_saved =
          update_ && std::any_of(found.begin(), found.end(),
                                 [this](const std::string& a) { return saved_.contains(a); });
      if (update_ && !reached_saved) {
        fetcher_->ScanNextPageLink(fetched);
        next = next_address();
      }
      if (fetched.scanned.found.bare()) ending = EndOfBarePage(fetched);
    } catch (const EPageNotRead& e) {
      return FailAtPage(e.what());
    }
    std::vector<std::string> addresses = std::move(fetched.scanned.found.photos);
    const std::size_t page_bytes = fetched.bytes.size();
    fetcher_->Recycle(std::move(fetched.bytes));
    if (ending || asked) {
      // Decided above.
    } else if (reached_saved) {
      ending = Ending::ReachedSaved;
      outcome_.at_page = page_;
    } else if (next.empty()) {
      ending = Ending::Complete;
    } else if (last_by_count) {
      ending = Ending::MaxPages;
    } else {
      AskFor(next);
    }
    outcome_.addresses += addresses.size();
    if (!Record(std::move(addresses))) return false;
    sink_.PageDone(job_, page_, page_bytes, outcome_.addresses);
    if (!update_ && !next.empty())
      sink_.PageSaved(job_, ResumePoint{next, page_ + 1, lines_in_file_});
    if (ending) {
      outcome_.ending = *ending;
      if (*ending == Ending::MaxPages) resume_ = ResumePoint{next, page_ + 1, lines_in_file_};
      return false;
    }
    url_ = next;
    ++page_;
    return true;
  }

  void AskFor(const std::string& next) {
    chain_.Visit(next);
    fetcher_->Start(next, page_ + 1);
  }

  // Only a chain's first page tells where its viewer is now.
  void NoteViewerMove() {
    if (outcome_.pages > 0) return;
    const FetchReport& report = fetcher_->LastReport();
    if (const auto moved = MovedViewerBase(base_, url_, report.final_url, report.first_status)) {
      base_ = *moved;
      sink_.Moved(job_, base_);
    }
  }

  // A page with neither a photo nor a next-page link: on the gallery's first page, an empty
  // gallery or a page not understood (kept beside the result file); later, the gallery's end.
  Ending EndOfBarePage(PageFetcher::Page& page) {
    const PageText& text = page.scanned.Text(page.bytes);
    switch (ReadBarePage(profile_, text, page_ == 1)) {
      case BarePage::kEmptyGallery:
        return Ending::Empty;
      case BarePage::kLastPage:
        return Ending::Complete;
      case BarePage::kNotUnderstood:
      case BarePage::kChallenge:  // its fetch would have been tried again
        break;
    }
    outcome_.error = NotUnderstoodText(profile_, job_.account);
    outcome_.at_page = page_;
    outcome_.kept_page = KeptPagePath(job_.result_path);
    try {
      ReplaceFileContent(outcome_.kept_page, text.str());
    } catch (const EFileError& e) {
      outcome_.kept_page.clear();
      outcome_.error += "; " + std::string(e.what());
    }
    return Ending::NotUnderstood;
  }

  // The page's addresses into the result file (under --update: kept to go before the old
  // lines), to the photo saver and to the sink; false when the file could not take them.
  bool Record(std::vector<std::string> addresses) {
    if (update_) {
      const std::size_t before = fresh_.size();
      for (auto& address : addresses) {
        if (saved_.contains(address)) continue;
        fresh_.push_back(std::move(address));
        fresh_pages_.push_back(page_);
      }
      SavePhotos(std::span(fresh_).subspan(before));
      return true;
    }
    try {
      store_->Save(addresses);
    } catch (const std::exception& e) {
      outcome_.addresses -= addresses.size();
      return FailAtPage(e.what());
    }
    lines_in_file_ += addresses.size();
    outcome_.lines = lines_in_file_;
    SavePhotos(addresses);  // they start now, while the chain goes on
    sink_.Addresses(job_, addresses, std::vector<int>(addresses.size(), page_));
    return true;
  }

  void SavePhotos(std::span<const std::string> addresses) {
    if (options_.photos && !job_.photo_folder.empty()) {
      options_.photos->Add(job_.photo_folder, job_.account, addresses, url_);
    }
  }

  // An update that ended early saves nothing: its new addresses would sit before the old lines
  // with a gap after them that the next update could not see. One that found nothing new
  // leaves the file as it was.
  void WriteUpdate() {
    const bool ended_well =
        outcome_.ending == Ending::Complete || outcome_.ending == Ending::ReachedSaved;
    if (!ended_well || fresh_.empty()) return;
    try {
      saved_ = {};  // views into the content given away below
      WriteListBefore(job_.result_path, fresh_, std::move(start_.saved->content));
      outcome_.new_addresses = fresh_.size();
      outcome_.lines = *outcome_.lines + fresh_.size();
      sink_.Addresses(job_, fresh_, fresh_pages_);
    } catch (const std::exception& e) {
      Fail(e.what(), 0);
    }
  }

  bool Fail(const std::string& error, int at_page) {
    outcome_.ending = Ending::Failed;
    outcome_.error = error;
    outcome_.at_page = at_page;
    return false;
  }

  // The page at hand ended the harvest; the next run goes on from it.
  bool FailAtPage(const std::string& error, Ending ending = Ending::Failed) {
    Fail(error, page_);
    outcome_.ending = ending;
    resume_ = ResumePoint{url_, page_, lines_in_file_};
    return false;
  }

  const Job job_;
  const RunOptions& options_;
  const ViewerProfile& profile_;
  Sink& sink_;
  const std::stop_token stop_;
  Outcome outcome_;
  std::optional<FileLock> lock_;  // from the first page to the end
  Start start_;
  bool update_ = false;
  SavedAddresses saved_;  // --update: the addresses saved before
  std::optional<ResultStore> store_;
  std::size_t lines_in_file_ = 0;
  std::vector<std::string> fresh_;  // --update: found and not saved before, in gallery order
  std::vector<int> fresh_pages_;
  std::optional<ResumePoint> resume_;
  int page_ = 1;
  std::string url_;
  std::string base_;  // where the rest is asked for, once the viewer moved
  PageChain chain_;
  std::optional<PageFetcher> fetcher_;
};

PagesRead::PagesRead(Job job, const RunOptions& options, Sink& sink, std::stop_token stop,
                     FetchTurns* turns)
    : run_(std::make_unique<HarvestRun>(std::move(job), options, sink, std::move(stop))) {
  run_->ReadPages(turns);
}

PagesRead::~PagesRead() = default;
PagesRead::PagesRead(PagesRead&&) noexcept = default;
PagesRead& PagesRead::operator=(PagesRead&&) noexcept = default;

Outcome PagesRead::Finish() {
  return run_->Finish();
}

const Job& PagesRead::job() const {
  return run_->job();
}

bool PagesRead::WritesAtFinish() const {
  return run_->WritesAtFinish();
}

Outcome RunHarvest(const Job& job, const RunOptions& options, Sink& sink, std::stop_token stop) {
  return PagesRead(job, options, sink, std::move(stop)).Finish();
}

}  // namespace picvault
