#include "follow/checks.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <utility>

#include "engine/job_runner.h"
#include "photos/photo_hosts.h"
#include "store/file_io.h"
#include "store/fs_path.h"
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
                face = face_, started = Now(), backlog = kind_.backlog_start](Library& library) {
    *run = library.BeginRun(account, file, face, started, backlog);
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
  recorder_.Post([run = run_, end = std::move(end),
                  held = std::make_shared<FileLock>(std::move(lock))](Library& library) {
    if (*run) library.EndRun(**run, end);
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

PreparedCheck PrepareCheck(const Followed& account, const SettingOptions& given,
                           PhotoSaver* photos) {
  PreparedCheck check;
  const AccountSetup setup = SetUpAccount(account, given);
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

std::vector<CheckReport> CheckFollowed(const std::vector<Followed>& accounts, RunRecorder& recorder,
                                       const CheckRun& run, Sink& out) {
  std::vector<CheckReport> reports(accounts.size());
  std::vector<PreparedCheck> checks(accounts.size());
  std::vector<std::unique_ptr<RecordingSink>> sinks(accounts.size());
  RunJobs(
      accounts.size(), run.jobs,
      [&](std::size_t i, FetchTurns& turns) -> std::optional<PagesRead> {
        CheckReport& report = reports[i];
        report.account = accounts[i].name;
        // As the library has it now: another run may have checked it meanwhile.
        std::optional<Followed> account = accounts[i];
        recorder.Read(
            [&](Library& library) { account = library.FindFollowed(report.account, false); });
        if (!account || (run.only_due && account->NextCheck() > Now())) {
          report.result = CheckReport::Result::kNotDue;
          return std::nullopt;
        }
        checks[i] = PrepareCheck(*account, run.given, run.photos);
        if (!checks[i].error.empty()) {
          report.result = CheckReport::Result::kCannotCheck;
          report.message = checks[i].error;
          RunEnd end;
          end.ended = Now();
          end.ending = "failed";
          end.message = checks[i].error;
          end.check = RunEnd::Check::kFailed;
          recorder.Post([name = account->name, file = account->result_path, face = run.face,
                         end = std::move(end)](Library& library) {
            library.EndRun(library.BeginRun(name, file, face, end.ended), end);
          });
          if (run.on_report) run.on_report(report);
          return std::nullopt;
        }
        sinks[i] = std::make_unique<RecordingSink>(out, recorder, run.face, checks[i].kind);
        return PagesRead(checks[i].job, *checks[i].options, *sinks[i], run.stop, &turns);
      },
      [&](std::size_t i, const Job&, const Outcome& outcome) {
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
      });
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
