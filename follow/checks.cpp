#include "follow/checks.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/job_runner.h"
#include "photos/photo_hosts.h"
#include "store/file_io.h"
#include "store/fs_path.h"
#include "store/system.h"
#include "viewer/harvest_setup.h"
#include "viewer/page_rules.h"

namespace picvault {

std::optional<Seconds> ParsePeriod(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  Seconds unit = 0;
  switch (text.back()) {
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = 86400;
      break;
    default:
      return std::nullopt;
  }
  const std::string_view digits = text.substr(0, text.size() - 1);
  Seconds count = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (ec != std::errc() || end != digits.data() + digits.size() || count < 1) return std::nullopt;
  if (count > 366 * 86400 / unit) return std::nullopt;  // a year at most
  return count * unit;
}

std::string PeriodText(Seconds period) {
  if (period % 86400 == 0) return std::to_string(period / 86400) + "d";
  if (period % 3600 == 0) return std::to_string(period / 3600) + "h";
  return std::to_string(period / 60) + "m";
}

RecordingSink::RecordingSink(Sink& out, RunRecorder& recorder, std::string face, Kind kind)
    : out_(out), recorder_(recorder), face_(std::move(face)), kind_(std::move(kind)) {}

void RecordingSink::Addresses(const Job& job, std::span<const std::string> addresses,
                              std::span<const int> pages) {
  out_.Addresses(job, addresses, pages);
  // What a run found new: an update hands over just those, a first harvest all it finds.
  std::lock_guard lock(mutex_);
  found_.insert(found_.end(), addresses.begin(), addresses.end());
}

void RecordingSink::Receiving(const Job& job, int page, std::uint64_t bytes,
                              std::size_t addresses) {
  out_.Receiving(job, page, bytes, addresses);
}

void RecordingSink::PageDone(const Job& job, int page, std::size_t bytes, std::size_t addresses) {
  out_.PageDone(job, page, bytes, addresses);
}

void RecordingSink::Retrying(const Job& job, int page, const std::string& text) {
  out_.Retrying(job, page, text);
}

void RecordingSink::Moved(const Job& job, const std::string& new_base) {
  out_.Moved(job, new_base);
}

void RecordingSink::Began(const Job& job) {
  out_.Began(job);
  auto begin = [run = run_, account = job.account, file = LibraryName(job.result_path),
                face = face_, started = Now(), backlog = kind_.backlog_start,
                id = kind_.run_id](Library& library) {
    // The end, once given, stays as it is: read where it lies, not copied.
    const RunEnd* end = nullptr;
    if (!backlog) {
      std::lock_guard lock(run->mutex);
      if (run->end) end = &*run->end;
    }
    // Done again whole when its batch is (a connection lost), so each time from the start.
    run->whole = end != nullptr;
    run->id = end ? library.RecordRun(account, file, face, started, id, *end)
                  : library.BeginRun(account, file, face, started, backlog, id);
  };
  // Where a first harvest begins is in the library before the result file holds a line of it:
  // cut off after, the next run goes on from there rather than taking those lines for the
  // whole gallery.
  if (kind_.backlog_start) {
    recorder_.With(std::move(begin));
  } else {
    recorder_.Post(std::move(begin));
  }
}

void RecordingSink::PageSaved(const Job& job, const ResumePoint& next) {
  out_.PageSaved(job, next);
  if (!kind_.backlog) return;
  // Often enough that a run cut off goes on close to where it was; seldom enough to cost the
  // harvest nothing.
  const auto now = std::chrono::steady_clock::now();
  if (now - last_noted_ < std::chrono::milliseconds(250)) return;
  last_noted_ = now;
  recorder_.Post(
      [file = LibraryName(job.result_path),
       backlog = Backlog{next.next_url, next.page, static_cast<std::int64_t>(next.lines)}](
          Library& library) { library.NoteBacklog(file, backlog); });
}

void RecordingSink::Ended(const Job&, const Outcome& outcome, FileLock lock) {
  std::vector<std::string> found;
  {
    std::lock_guard lock_found(mutex_);
    found.swap(found_);
  }
  // New addresses are counted by an update, and by a first harvest that ended well; a list
  // rewritten whole is not counted.
  const bool well = EndedAsAsked(outcome);
  std::optional<std::int64_t> count;
  if (outcome.update) {
    count = static_cast<std::int64_t>(outcome.new_addresses);
    if (!well || outcome.new_addresses == 0) found.clear();
  } else if (kind_.backlog) {
    count = static_cast<std::int64_t>(found.size());
  } else {
    found.clear();
  }
  found_count_ = count.value_or(0);
  RunEnd end;
  end.holder = kind_.holder;
  end.ended = Now();
  end.pages = outcome.pages;
  end.addresses = static_cast<std::int64_t>(outcome.addresses);
  end.found = count;
  end.ending = EndingWord(outcome);
  if (!well) end.message = EndingText(outcome);
  end.new_addresses = std::move(found);
  if (kind_.check && outcome.ending != Ending::Stopped) {
    end.check = well ? RunEnd::Check::kSucceeded : RunEnd::Check::kFailed;
  }
  if (outcome.lines) end.photos = static_cast<std::int64_t>(*outcome.lines);
  if (kind_.backlog) {
    if (outcome.ending == Ending::Complete || outcome.ending == Ending::Empty) {
      end.backlog_ended = true;
    } else if (outcome.resume_point) {
      const ResumePoint& point = *outcome.resume_point;
      end.backlog = Backlog{point.next_url, point.page, static_cast<std::int64_t>(point.lines)};
    }
  }
  // The result file's lock goes with the change, once it is in the library: a check of the
  // account by another process, which would take the lock first, then sees this one.
  {
    std::lock_guard lock_run(run_->mutex);
    run_->end = std::move(end);
  }
  recorder_.Post(
      [run = run_, held = std::make_shared<FileLock>(std::move(lock))](Library& library) {
        // Given before this change, and not changed since.
        if (run->id && !run->whole) library.EndRun(*run->id, *run->end);
      });
}

namespace {

bool HoldsLines(const std::string& path) {
  std::error_code error;
  return std::filesystem::file_size(FsPath(path), error) > 0 && !error;
}

}  // namespace

AccountSetup SetUpAccount(const Followed& account, const SettingOptions& given) {
  AccountSetup setup;
  SettingOptions options = given;
  if (!account.viewer.empty()) options["PICVAULT_VIEWER_HOST"] = account.viewer;
  if (!account.profile.empty()) options["PICVAULT_PROFILE"] = account.profile;
  if (!account.cookies.empty()) options["PICVAULT_COOKIES"] = account.cookies;
  std::vector<SettingProblem> problems;
  setup.settings = LoadSettings(&problems, options);
  for (const SettingProblem& problem : problems) {
    if (problem.blocking) {
      setup.error = problem.text;
      return setup;
    }
  }
  try {
    setup.profile = ProfileOf(setup.settings);
  } catch (const EProfileError& e) {
    setup.error = e.what();
    return setup;
  }
  setup.base = ViewerBaseOf(setup.settings, *setup.profile);
  return setup;
}

std::shared_ptr<const AccountSetup> AccountSetups::Of(const Followed& account) {
  std::lock_guard lock(mutex_);
  for (const Made& made : made_) {
    if (made.viewer == account.viewer && made.profile == account.profile &&
        made.cookies == account.cookies) {
      return made.setup;
    }
  }
  auto setup = std::make_shared<const AccountSetup>(SetUpAccount(account, given_));
  made_.push_back({account.viewer, account.profile, account.cookies, setup});
  return setup;
}

PreparedCheck PrepareCheck(const Followed& account, AccountSetups& setups, PhotoSaver* photos) {
  PreparedCheck check;
  if (!IsFullPath(account.result_path)) {
    check.error = "its result file " + account.result_path +
                  " lies in the library's shared folder, and PICVAULT_ARCHIVE does not say "
                  "where this machine mounts it";
    return check;
  }
  const std::shared_ptr<const AccountSetup> made = setups.Of(account);
  const AccountSetup& setup = *made;
  if (!setup.error.empty()) {
    check.error = setup.error;
    return check;
  }
  const Settings& settings = setup.settings;
  const std::shared_ptr<const ViewerProfile>& profile = setup.profile;
  const std::string& base = setup.base;
  check.options = std::make_shared<RunOptions>();
  check.options->policy = settings.policy;
  check.options->policy.headers = profile->headers;
  check.options->profile = profile;
  check.options->photos = account.photo_folder.empty() ? nullptr : photos;
  check.job = Job{account.name, UserGalleryAddress(*profile, base, account.name), base,
                  account.result_path, ""};
  check.job.photo_folder = account.photo_folder;
  check.kind.check = true;
  if (account.backlog) {
    // Its first harvest, from where it got to.
    check.options->mode = Mode::Resume;
    check.kind.backlog = true;
    check.job.resume_from = ResumePoint{account.backlog->url, account.backlog->page,
                                        static_cast<std::size_t>(account.backlog->lines)};
  } else if (!HoldsLines(account.result_path)) {
    check.options->mode = Mode::Plain;
    check.kind.backlog = true;
    check.kind.backlog_start = Backlog{check.job.first_url, 1, 0};
  } else {
    check.options->mode = Mode::Update;
  }
  return check;
}

std::unique_ptr<PhotoSaver> SaverForChecks(const std::vector<Followed>& accounts,
                                           const SettingOptions& given, PhotoSaver::OnEnd on_end,
                                           PhotoSaver::OnProgress on_progress,
                                           std::stop_token stop) {
  bool wanted = false, private_hosts = false;
  for (const Followed& account : accounts) {
    if (account.photo_folder.empty()) continue;
    wanted = true;
    const AccountSetup setup = SetUpAccount(account, given);
    private_hosts = private_hosts || (setup.error.empty() && ViewerOnPrivateNetwork(setup.base));
  }
  if (!wanted) return nullptr;
  const Settings settings = LoadSettings(nullptr, given);
  PhotoSaverOptions options{
      settings.policy, settings.photos.jobs, settings.photos.max_bytes, private_hosts, {}, ""};
  return std::make_unique<PhotoSaver>(std::move(options), std::move(on_end), std::move(on_progress),
                                      std::move(stop));
}

std::vector<Followed> DueAccounts(const std::vector<Followed>& accounts, Seconds now) {
  std::vector<Followed> due;
  for (const Followed& account : accounts) {
    if (account.NextCheck() <= now) due.push_back(account);
  }
  return due;
}

std::string ClaimHolder(const std::string& machine) {
  return (machine.empty() ? MachineName() : machine) + " (process " + std::to_string(ProcessId()) +
         ")";
}

namespace {

// The leases a process of this machine held when it was killed need not wait to run out: this
// machine can tell that process is gone.
void ReleaseLeasesOfTheGone(Library& library, const std::string& holder) {
  const std::string ours = holder.substr(0, holder.rfind(" (process ") + 10);
  for (const std::string& other : library.LeaseHolders(Now())) {
    if (!other.starts_with(ours) || !other.ends_with(")")) continue;
    long pid = 0;
    const std::string_view digits(other.data() + ours.size(), other.size() - ours.size() - 1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (ec == std::errc() && end == digits.data() + digits.size() && !ProcessRunning(pid)) {
      library.ReleaseLeases(other);
    }
  }
}

// Keeps a run's leases from running out while it goes on (renewed every third of a lease),
// and lets go of those left as it ends.
class LeaseKeeper {
 public:
  LeaseKeeper(RunRecorder& recorder, std::string holder, Seconds lease)
      : recorder_(recorder), holder_(std::move(holder)), lease_(lease) {
    recorder_.Claim([this](Library& library) { ReleaseLeasesOfTheGone(library, holder_); });
    thread_ = std::jthread([this](std::stop_token stop) {
      std::mutex mutex;
      std::condition_variable_any wake;
      std::unique_lock lock(mutex);
      const auto every = std::chrono::milliseconds(lease_ * 1000 / 3);
      for (;;) {
        wake.wait_for(lock, stop, every, [] { return false; });
        if (stop.stop_requested()) return;
        recorder_.Post([holder = holder_, until = Now() + lease_](Library& library) {
          library.RenewLeases(holder, until);
        });
      }
    });
  }
  ~LeaseKeeper() {
    thread_.request_stop();
    thread_.join();
    // With the checks' last records, in their transaction: an account let go before its
    // record would look due to another machine, and be checked again. Should the records not
    // go in, at once as a claim is.
    const auto release = [this](Library& library) { library.ReleaseLeases(holder_); };
    recorder_.Post(release);
    if (!recorder_.Flush(std::chrono::seconds(30))) recorder_.Claim(release);
  }
  LeaseKeeper(const LeaseKeeper&) = delete;
  LeaseKeeper& operator=(const LeaseKeeper&) = delete;

 private:
  RunRecorder& recorder_;
  const std::string holder_;
  const Seconds lease_;
  std::jthread thread_;
};

// What the checks of one run share: each claimed account's check, set up, run through the
// engine's runner and recorded.
struct CheckJobs {
  RunRecorder& recorder;
  const CheckRun& run;
  Sink& out;
  std::vector<CheckReport> reports;
  std::vector<PreparedCheck> checks;
  std::vector<std::unique_ptr<RecordingSink>> sinks;
  AccountSetups setups;

  // The lease each check's record lets go of; none when the run keeps them all to its end.
  std::string released;

  CheckJobs(RunRecorder& r, const CheckRun& c, Sink& o, std::size_t count)
      : recorder(r),
        run(c),
        out(o),
        reports(count),
        checks(count),
        sinks(count),
        setups(c.given),
        released(c.holder) {}

  // Job `i`'s check of `account`, claimed: its pages to read, or nothing when it cannot be
  // checked (said in its report, and recorded as a failure).
  std::optional<PagesRead> Start(std::size_t i, const Followed& account, FetchTurns& turns) {
    CheckReport& report = reports[i];
    report.account = account.name;
    checks[i] = PrepareCheck(account, setups, run.photos);
    checks[i].kind.holder = released;
    checks[i].kind.run_id = account.run_id;
    if (!checks[i].error.empty()) {
      report.result = CheckReport::Result::kCannotCheck;
      report.message = checks[i].error;
      RunEnd end;
      end.ended = Now();
      end.ending = "failed";
      end.message = checks[i].error;
      end.check = RunEnd::Check::kFailed;
      end.holder = released;
      recorder.Post([name = account.name, file = account.result_path, face = run.face,
                     end = std::move(end)](Library& library) {
        library.RecordRun(name, file, face, end.ended, 0, end);
      });
      if (run.on_report) run.on_report(report);
      return std::nullopt;
    }
    sinks[i] = std::make_unique<RecordingSink>(out, recorder, run.face, checks[i].kind);
    return PagesRead(checks[i].job, *checks[i].options, *sinks[i], run.stop, &turns);
  }

  void Done(std::size_t i, const Outcome& outcome) {
    CheckReport& report = reports[i];
    report.outcome = outcome;
    if (outcome.locked) {
      report.result = CheckReport::Result::kLocked;
      report.message = outcome.error;
    } else {
      report.found = sinks[i]->Found();
      if (!EndedAsAsked(outcome)) report.message = EndingText(outcome);
    }
    if (run.on_report) run.on_report(report);
  }
};

}  // namespace

std::vector<CheckReport> CheckFollowed(const std::vector<Followed>& accounts, RunRecorder& recorder,
                                       const CheckRun& run, Sink& out) {
  CheckJobs jobs(recorder, run, out, accounts.size());
  const LeaseKeeper leases(recorder, run.holder, run.lease);
  RunJobs(
      accounts.size(), run.jobs,
      [&](std::size_t i, FetchTurns& turns) -> std::optional<PagesRead> {
        CheckReport& report = jobs.reports[i];
        report.account = accounts[i].name;
        // As the library has it now, claimed: another run may have checked it meanwhile, or be
        // checking it.
        std::optional<Followed> account;
        std::string held_by;
        const bool read = recorder.Claim([&](Library& library) {
          const Seconds now = Now();
          account = library.ClaimNamed(report.account, run.holder, now, now + run.lease,
                                       run.only_due, &held_by);
        });
        if (!read) account = accounts[i];  // the library cannot be used: checked unrecorded
        if (!account && !held_by.empty()) {
          report.result = CheckReport::Result::kLocked;
          report.message = "being checked by " + held_by;
          if (run.on_report) run.on_report(report);
          return std::nullopt;
        }
        if (!account) {
          report.result = CheckReport::Result::kNotDue;
          return std::nullopt;
        }
        return jobs.Start(i, *account, turns);
      },
      [&](std::size_t i, const Job&, const Outcome& outcome) { jobs.Done(i, outcome); },
      Readying::kInTurn);
  return std::move(jobs.reports);
}

std::vector<CheckReport> CheckDue(RunRecorder& recorder, const CheckRun& run, bool all,
                                  std::int64_t at_most, Sink& out) {
  // Every account not checked since the run began, for `all`; else those due as each is
  // claimed.
  const Seconds began = Now();
  const std::optional<Seconds> since = all ? std::optional<Seconds>(began) : std::nullopt;
  const LeaseKeeper leases(recorder, run.holder, run.lease);
  // Counted by the caller, not here again: on a server every count reads the whole table.
  const std::int64_t count = std::max<std::int64_t>(at_most, 0);
  CheckJobs jobs(recorder, run, out, static_cast<std::size_t>(count));
  // Every account once: those checked keep this run's lease to its end, so that it does not
  // take them again.
  if (all) jobs.released.clear();
  // Claimed some at a time, one statement for them all, as jobs get ready: up to sixteen for
  // each job and 64 in all (one round trip for them, which on a server costs about as much for
  // 64 as for 16), and no more than a quarter of a job's share of what is due, so that other
  // machines' shares stay even when there is little to do.
  std::mutex claiming;
  std::condition_variable claimed_more;
  std::vector<Followed> claimed;  // under `claiming`, the next last
  bool none_left = false, asking = false;
  const int batch = static_cast<int>(
      std::clamp<std::int64_t>(count / (4 * run.jobs), 1, std::min(run.jobs * 16, 64)));
  // The next claim is asked for once fewer than half of one are left, while the jobs take those
  // (on a server a claim is a round trip, which every job would otherwise wait for in turn).
  auto next = [&]() -> std::optional<Followed> {
    std::unique_lock lock(claiming);
    for (;;) {
      if (!asking && !none_left && static_cast<int>(claimed.size()) * 2 < batch &&
          !run.stop.stop_requested()) {
        asking = true;
        std::vector<Followed> more;
        {
          lock.unlock();
          const auto relock = [&] {
            lock.lock();
            asking = false;
            claimed_more.notify_all();
          };
          try {
            recorder.Claim([&](Library& library) {
              const Seconds now = Now();
              more = library.ClaimDue(run.holder, now, now + run.lease, batch, since);
            });
          } catch (...) {
            relock();
            throw;
          }
          relock();
        }
        none_left = more.empty();
        // Behind those claimed before, the soonest due of them nearest.
        claimed.insert(claimed.begin(), more.rbegin(), more.rend());
      }
      if (!claimed.empty()) {
        Followed account = std::move(claimed.back());
        claimed.pop_back();
        return account;
      }
      if (!asking) return std::nullopt;
      claimed_more.wait(lock);
    }
  };
  RunJobs(
      jobs.reports.size(), run.jobs,
      [&](std::size_t i, FetchTurns& turns) -> std::optional<PagesRead> {
        const auto account = next();
        if (!account) {
          jobs.reports[i].result = CheckReport::Result::kNotDue;
          return std::nullopt;
        }
        return jobs.Start(i, *account, turns);
      },
      [&](std::size_t i, const Job&, const Outcome& outcome) { jobs.Done(i, outcome); },
      Readying::kInTurn);
  // The jobs past the last account claimed were none.
  std::vector<CheckReport> reports;
  for (CheckReport& report : jobs.reports) {
    if (report.result != CheckReport::Result::kNotDue) reports.push_back(std::move(report));
  }
  return reports;
}

bool CheckReport::NeedsAttention() const {
  return result == Result::kCannotCheck ||
         (result == Result::kChecked && outcome.ending != Ending::Stopped &&
          !EndedAsAsked(outcome));
}

std::optional<NotificationText> ChecksNotification(const std::vector<CheckReport>& reports) {
  std::int64_t found = 0;
  std::vector<std::string> new_in, attention;
  for (const CheckReport& report : reports) {
    const bool checked = report.result == CheckReport::Result::kChecked;
    if (checked && report.found > 0) {
      found += report.found;
      new_in.push_back(report.account + " (" + std::to_string(report.found) + ")");
    }
    if (report.NeedsAttention()) attention.push_back(report.account + ": " + report.message);
  }
  if (found == 0 && attention.empty()) return std::nullopt;
  NotificationText text;
  const auto joined = [](const std::vector<std::string>& parts, const char* between) {
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : between) + part;
    return out;
  };
  if (found > 0) {
    text.summary = std::to_string(found) + " new photo" + (found == 1 ? "" : "s");
    text.body = "New in " + joined(new_in, ", ") + ".";
  } else {
    text.summary = std::to_string(attention.size()) + " followed account" +
                   (attention.size() == 1 ? " needs" : "s need") + " attention";
  }
  if (!attention.empty()) {
    if (!text.body.empty()) text.body += "\n";
    text.body += "Needs attention: " + joined(attention, "; ");
  }
  return text;
}

}  // namespace picvault
