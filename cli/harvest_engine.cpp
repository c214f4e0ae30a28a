/*
 * Harvests one gallery page by page into its result file and says how that ended. RunHarvest takes
 * the result file's lock, lets Prepare read what an earlier run left, then loops: wait for a page,
 * find the next address, choose an ending or start the next fetch, store the addresses. A plain or
 * resumed run saves page by page and leaves a resume point when cut short; an update gathers its
 * finds and writes them in one go after the loop. Faults of the lock, the fetch and the writes end
 * up in the Outcome, which the text functions turn into words.
 */
#include "cli/harvest_engine.h"

#include <unistd.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "cli/page_fetcher.h"
#include "cli/result_store.h"
#include "net/download_url.h"
#include "store/file_io.h"
#include "store/file_lock.h"
#include "store/result_file.h"
#include "text/page_text.h"
#include "viewer/harvest_setup.h"
#include "viewer/page_chain.h"
#include "viewer/page_rules.h"

namespace picvault::cli {

// The endings left out, Stopped, Failed and NotUnderstood, are those that did not do what was
// asked. A new Ending counts as one of them until it is added here.
bool EndedAsAsked(const Outcome& outcome) {
  return outcome.ending == Ending::Complete || outcome.ending == Ending::ReachedSaved ||
         outcome.ending == Ending::MaxPages || outcome.ending == Ending::Empty;
}

// Prepare and the end of RunHarvest both get the name from here, so a run finds what the one
// before it wrote: bob.txt gives bob.txt.resume.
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
      // Page 0 marks a failure that belongs to no page, such as a lock held elsewhere or a list
      // that could not be written.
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
      // challenged is set from the kind of the fetch failure, so a challenge page can be told from
      // other faults without reading the error text.
      return o.challenged ? "challenge" : "failed";
    case Ending::NotUnderstood:
      return "not-understood";
  }
  return {};
}

// An update adds what became of its finds: with 3 new ones and a known address on page 2 it says
// "3 new addresses; page 2 holds addresses already saved". Cut off by a limit of 5 pages, it says
// "stopped after 5 pages; nothing was saved".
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

// Reads only and changes no file, so a throw from here leaves things as they were. When there is
// no resume point, or no list to update, the defaults of Start stand and the run goes as a plain
// one from the first page.
Start Prepare(const Job& job, Mode mode) {
  Start start{job.first_url};
  if (mode == Mode::Resume) {
    if (const auto point = ReadResumeFile(ResumePath(job.result_path))) {
      const auto saved = ReadSavedList(job.result_path);
      const std::size_t lines = saved ? saved->lines.size() : 0;
      // Guards against a result file edited since. If the resume file recorded 120 lines and 118
      // are there, appending would hide a gap, so the run refuses. A missing list counts as 0
      // lines.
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

Outcome RunHarvest(const Job& job, const RunOptions& options, Sink& sink, std::stop_token stop) {
  Outcome outcome;
  if (!job.error.empty()) {
    outcome.ending = Ending::Failed;
    outcome.error = job.error;
    return outcome;
  }
  // One harvest per result file, in this process or any other.
  std::optional<FileLock> lock;
  try {
    // The lock is a local of RunHarvest and so is held until it returns, over reading, appending
    // and the resume file alike. It comes before Prepare, or another run could change the list
    // between the reading and the writing.
    pid_t holder = 0;
    lock = FileLock::TryTake(ResultLockPath(job.result_path), &holder, job.result_path);
    if (!lock) throw EFileError(BeingWrittenText(job.result_path, holder));
  } catch (const std::exception& e) {
    outcome.ending = Ending::Failed;
    outcome.error = e.what();
    return outcome;
  }
  Start start;
  try {
    start = Prepare(job, options.mode);
  } catch (const std::exception& e) {
    outcome.ending = Ending::Failed;
    outcome.error = e.what();
    return outcome;
  }
  const bool update = start.saved.has_value();
  outcome.update = update;
  // Holds views, not copies, so start.saved has to stay untouched during the loop. Its content is
  // moved out only in the final write, when the set is no longer used.
  std::unordered_set<std::string_view> saved;
  if (update) saved.insert(start.saved->lines.begin(), start.saved->lines.end());

  ResultStore store(job.result_path, start.append);
  // Goes into the resume point and is compared with the file by Prepare next time, so it may grow
  // only after a page has been saved.
  std::size_t lines_in_file = start.lines_before;
  std::vector<std::string> fresh;  // --update: found and not saved before, in gallery order
  std::vector<int> fresh_pages;
  std::optional<ResumePoint> resume;

  const ViewerProfile& profile = *options.profile;
  int page = start.page;
  std::string url = start.url;
  std::string base = job.viewer_base;  // where the rest is asked for, once the viewer moved
  PageChain chain;
  PageFetcher fetcher(HarvestPolicy(options.policy, profile), profile, stop,
                      [&](int fetching, const FetchFailure& failure, int retry, int retries,
                          std::chrono::milliseconds wait) {
                        sink.Retrying(job, fetching,
                                      RetryNoticeText(failure, retry, retries, wait));
                      });
  chain.Visit(url);
  fetcher.Start(url, page);
  for (;;) {
    PageFetcher::Page fetched;
    try {
      fetched = fetcher.Wait(
          [&](std::uint64_t received) { sink.Receiving(job, page, received, outcome.addresses); });
    } catch (const EDownloadError& e) {
      outcome.ending = e.kind() == FetchFailure::Kind::Stopped ? Ending::Stopped : Ending::Failed;
      outcome.challenged = e.kind() == FetchFailure::Kind::Challenge;
      outcome.error = e.what();
      outcome.at_page = page;
      // Points at the page that failed, not the one after it: nothing of it has been saved, so a
      // resumed run must fetch it again.
      resume = ResumePoint{url, page, lines_in_file};
      break;
    } catch (const EPageNotRead& e) {
      outcome.ending = Ending::Failed;
      outcome.error = e.what();
      outcome.at_page = page;
      resume = ResumePoint{url, page, lines_in_file};
      break;
    }
    // The first page of this run, which after a resume may be page 7 of the gallery. base must be
    // settled before the next address is built from it.
    if (outcome.pages == 0) {
      const FetchReport& report = fetcher.LastReport();
      if (const auto moved = MovedViewerBase(base, url, report.final_url, report.first_status)) {
        base = *moved;
        sink.Moved(job, base);
      }
    }
    ++outcome.pages;
    ScannedPage& scanned = fetched.scanned;
    const std::size_t page_bytes = fetched.bytes.size();
    // Read before the photos are moved out of `found` on the next line, which would make a page
    // with photos look empty.
    const bool bare = scanned.found.bare();
    std::vector<std::string> addresses = std::move(scanned.found.photos);
    std::string next =
        NextPageAddress(profile, scanned.found.next_marker, base, job.account, chain);

    // Whether this page is the last one asked for.
    std::optional<Ending> ending;
    if (bare) {
      // Neither a photo nor a next-page link: on the gallery's first page, an empty gallery or
      // a page not understood; later, the gallery's end.
      try {
        // Judged by the page's number in the gallery, not by this run's count: a resumed run that
        // meets a bare page 7 has not found an empty gallery.
        switch (ReadBarePage(profile, scanned.Text(fetched.bytes), page == 1)) {
          case BarePage::kEmptyGallery:
            ending = Ending::Empty;
            break;
          case BarePage::kNotUnderstood:
          case BarePage::kChallenge:  // its fetch would have been tried again
            ending = Ending::NotUnderstood;
            outcome.error = NotUnderstoodText(profile, job.account);
            outcome.at_page = page;
            outcome.kept_page = KeptPagePath(job.result_path);
            try {
              ReplaceFile(outcome.kept_page, scanned.Text(fetched.bytes).str());
            } catch (const EFileError& e) {
              // Cleared so that the outcome does not name a file that was not written; the failed
              // write is added to the first error instead of replacing it.
              outcome.kept_page.clear();
              outcome.error += "; " + std::string(e.what());
            }
            break;
          case BarePage::kLastPage:
            ending = Ending::Complete;
            break;
        }
      } catch (const EPageNotRead& e) {
        outcome.ending = Ending::Failed;
        outcome.error = e.what();
        outcome.at_page = page;
        resume = ResumePoint{url, page, lines_in_file};
        // Leaves the page loop, unlike the breaks above, which leave the switch.
        break;
      }
    }
    // The buffer is given back after the last use of scanned.Text, which reads from it, and before
    // the next fetch starts.
    fetcher.Recycle(std::move(fetched.bytes));
    // The order decides which ending wins. With a limit of 3, a gallery of exactly 3 pages ends as
    // Complete, since a missing next page is looked at before the limit.
    if (ending) {
      // Ends here.
    } else if (update && std::any_of(addresses.begin(), addresses.end(),
                                     [&](const std::string& a) { return saved.contains(a); })) {
      ending = Ending::ReachedSaved;
      outcome.at_page = page;
    } else if (next.empty()) {
      ending = Ending::Complete;
    } else if (options.max_pages > 0 && outcome.pages >= options.max_pages) {
      ending = Ending::MaxPages;
    } else {
      chain.Visit(next);
      // Asked for before this page is stored; the Wait at the top of the loop picks it up.
      fetcher.Start(next, page + 1);
    }

    outcome.addresses += addresses.size();
    if (update) {
      // Marks where this page's finds begin in `fresh`: with 10 gathered earlier and 4 new, the
      // photos added are the last 4.
      const std::size_t before = fresh.size();
      for (auto& address : addresses) {
        if (saved.contains(address)) continue;
        fresh.push_back(std::move(address));
        fresh_pages.push_back(page);
      }
      if (options.photos && !job.photo_folder.empty()) {
        options.photos->Add(job.photo_folder, job.account, std::span(fresh).subspan(before), url);
      }
    } else {
      try {
        // Comes before sink.Addresses, so that an address is shown only once it has been saved. On
        // failure the page is taken out of the count again, and lines_in_file still has the value
        // from before it.
        store.Save(addresses);
      } catch (const std::exception& e) {
        outcome.ending = Ending::Failed;
        outcome.error = e.what();
        outcome.at_page = page;
        outcome.addresses -= addresses.size();
        resume = ResumePoint{url, page, lines_in_file};
        break;
      }
      lines_in_file += addresses.size();
      // The page's photos start now, while the chain goes on.
      if (options.photos && !job.photo_folder.empty()) {
        options.photos->Add(job.photo_folder, job.account, addresses, url);
      }
      const std::vector<int> pages(addresses.size(), page);
      sink.Addresses(job, addresses, pages);
    }
    sink.PageDone(job, page, page_bytes, outcome.addresses);
    if (ending) {
      outcome.ending = *ending;
      // This page is saved, so the resume point is the one after it: a run resumed at page 7 with
      // a limit of 3 ends with page 9 and records page 10.
      if (*ending == Ending::MaxPages) resume = ResumePoint{next, page + 1, lines_in_file};
      break;
    }
    url = std::move(next);
    ++page;
  }

  if (update) {
    // An update that ended early saves nothing: its new addresses would sit before the old
    // lines with a gap after them that the next update could not see. One that found nothing
    // new leaves the file as it was.
    if ((outcome.ending == Ending::Complete || outcome.ending == Ending::ReachedSaved) &&
        !fresh.empty()) {
      try {
        // The count and the sink follow the write, so new addresses are reported only when the
        // file holds them.
        WriteListBefore(job.result_path, fresh, std::move(start.saved->content));
        outcome.new_addresses = fresh.size();
        sink.Addresses(job, fresh, fresh_pages);
      } catch (const std::exception& e) {
        outcome.ending = Ending::Failed;
        outcome.error = e.what();
        outcome.at_page = 0;
      }
    }
    return outcome;
  }

  // On the disk before anyone hears how it ended.
  try {
    store.Sync();
  } catch (const std::exception& e) {
    // A run that has already failed keeps its first cause and page; an ending that looked good
    // turns into a failure, as the lines may not be on the disk.
    if (outcome.ending != Ending::Failed) {
      outcome.ending = Ending::Failed;
      outcome.at_page = 0;
      outcome.error = e.what();
    }
  }
  const std::string resume_path = ResumePath(job.result_path);
  // A finished gallery has nothing to resume, so an older resume file goes; that there is often
  // none to remove does not matter. Endings that set no resume point, such as NotUnderstood, leave
  // an older one in place.
  if (outcome.ending == Ending::Complete || outcome.ending == Ending::Empty) {
    ::unlink(resume_path.c_str());
  } else if (resume) {
    try {
      WriteResumeFile(resume_path, *resume);
      // Set only after the write, so no one is told to resume from a file that is not there.
      outcome.resumable = true;
    } catch (const std::exception& e) {
      outcome.error += (outcome.error.empty() ? "" : "; ") + std::string(e.what());
    }
  }
  return outcome;
}

}  // namespace picvault::cli
