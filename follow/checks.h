#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/harvest_engine.h"
#include "follow/run_recorder.h"
#include "library/library.h"
#include "photos/photo_saver.h"
#include "settings/settings.h"

namespace picvault {

// "30m", "6h", "1d", "7d": a whole number of minutes, hours or days, from a minute to a year.
std::optional<Seconds> ParsePeriod(std::string_view text);
// The shortest such text for a period: "90m", "6h", "1d".
std::string PeriodText(Seconds period);

// The faces that run harvests, as the library names them.
inline constexpr char kCliFace[] = "cli";
inline constexpr char kWindowFace[] = "window";

// A harvest's own record in the library, beside the face's sink it forwards everything to:
// when the run began, how far a first harvest got (at most once a quarter of a second), and
// how it ended with what it found new.
class RecordingSink : public Sink {
 public:
  struct Kind {
    bool check = false;    // a check of a followed account: its state follows how it ends
    bool backlog = false;  // the account's first harvest: every address it finds is new
    std::optional<Backlog> backlog_start;  // where that harvest begins, noted as it begins
    std::string holder;       // the claim the check was made under, let go with its record
    std::int64_t run_id = 0;  // the run's id, drawn with the claim; 0: none
  };
  RecordingSink(Sink& out, RunRecorder& recorder, std::string face, Kind kind);

  void Addresses(const Job& job, std::span<const std::string> addresses,
                 std::span<const int> pages) override;
  void Receiving(const Job& job, int page, std::uint64_t bytes, std::size_t addresses) override;
  void PageDone(const Job& job, int page, std::size_t bytes, std::size_t addresses) override;
  void Retrying(const Job& job, int page, const std::string& text) override;
  void Moved(const Job& job, const std::string& new_base) override;
  void Began(const Job& job) override;
  void PageSaved(const Job& job, const ResumePoint& next) override;
  // The run's end, into the library; the result file's lock is let go once it is there.
  void Ended(const Job& job, const Outcome& outcome, FileLock lock) override;

  // What the run found new, once it has ended.
  std::int64_t Found() const { return found_count_; }

 private:
  Sink& out_;
  RunRecorder& recorder_;
  const std::string face_;
  const Kind kind_;
  // The run as the recorder's thread writes it. One that ends before its beginning is written
  // (a check of a page, say) goes in whole, as one row.
  struct Written {
    std::mutex mutex;
    std::optional<RunEnd> end;  // under `mutex` until Ended gives it, then as it is
    // The rest on the recorder's thread alone.
    std::optional<std::int64_t> id;  // the run's id, once begun there
    bool whole = false;              // its end went in with its beginning
  };
  const std::shared_ptr<Written> run_ = std::make_shared<Written>();
  std::mutex mutex_;  // the update's addresses come from the thread that finishes the run
  std::vector<std::string> found_;
  std::int64_t found_count_ = 0;
  std::chrono::steady_clock::time_point last_noted_{};
};

// A followed account's harvest set up as it was followed: its viewer, profile and cookies over
// the settings `given` (and those of the environment and the settings file). `error` says why
// it cannot be (its profile cannot be used, say).
struct AccountSetup {
  Settings settings;
  std::shared_ptr<const ViewerProfile> profile;
  std::string base;  // its viewer
  std::string error;
};
AccountSetup SetUpAccount(const Followed& account, const SettingOptions& given);

// The set-ups of a run's accounts, each made once for every account followed with the same
// viewer, profile and cookies: the settings file, the environment and a profile of its own are
// read once a run, not once an account. Safe to use from several threads.
class AccountSetups {
 public:
  explicit AccountSetups(const SettingOptions& given) : given_(given) {}
  AccountSetups(const AccountSetups&) = delete;
  AccountSetups& operator=(const AccountSetups&) = delete;
  std::shared_ptr<const AccountSetup> Of(const Followed& account);

 private:
  struct Made {
    std::string viewer, profile, cookies;
    std::shared_ptr<const AccountSetup> setup;
  };
  const SettingOptions& given_;
  std::mutex mutex_;
  std::vector<Made> made_;
};

// A followed account's check as the engine runs it: its harvest set up as it was followed (its
// viewer, profile and cookies over the run's settings), from where its first harvest got to,
// else only what is new. `error` says why it cannot be checked (its profile cannot be used, say).
struct PreparedCheck {
  Job job;
  std::shared_ptr<RunOptions> options;
  RecordingSink::Kind kind;
  std::string error;
};
PreparedCheck PrepareCheck(const Followed& account, AccountSetups& setups, PhotoSaver* photos);

// One saver for the photos of the checks of those `accounts` followed with them; none when none
// was. Addresses on this machine or a private network are allowed when one of those accounts'
// viewers is on one.
std::unique_ptr<PhotoSaver> SaverForChecks(const std::vector<Followed>& accounts,
                                           const SettingOptions& given, PhotoSaver::OnEnd on_end,
                                           PhotoSaver::OnProgress on_progress,
                                           std::stop_token stop);

// How one account's check went.
struct CheckReport {
  enum class Result {
    kChecked,      // it ran: `outcome`, and `found` new addresses
    kLocked,       // another harvest holds its result file, or another process its claim:
                   // skipped, no failure
    kNotDue,       // it was checked meanwhile, or is followed no more: not asked for
    kCannotCheck,  // `message` says why: a failure
  };
  std::string account;
  Result result = Result::kChecked;
  Outcome outcome;
  std::int64_t found = 0;
  std::string message;

  // It could not be checked, or its check failed (one stopped did not).
  bool NeedsAttention() const;
};

// The holder of a process's claims: its machine's name (`machine`, else the host's) and the
// process.
std::string ClaimHolder(const std::string& machine);

struct CheckRun {
  SettingOptions given;  // settings the command line gives, under each account's own
  PhotoSaver* photos = nullptr;
  int jobs = 4;
  bool only_due = true;  // an account asked for again is checked only when still due
  std::string face = kCliFace;
  // Each account is claimed in the library before its check, under `holder`'s lease of `lease`
  // seconds, renewed while the run goes on and let go as it ends.
  std::string holder = ClaimHolder({});
  Seconds lease = 300;
  std::stop_token stop;
  // Hears each account's report as its check ends (not for one left out as not due).
  std::function<void(const CheckReport&)> on_report;
};

// Checks `accounts` through the engine's runner, `run.jobs` at once, each as it is followed
// and recorded in the library as it goes; one report an account, in their order.
std::vector<CheckReport> CheckFollowed(const std::vector<Followed>& accounts, RunRecorder& recorder,
                                       const CheckRun& run, Sink& out);
// Checks the accounts due (`all`: every one, due or not), claiming them from the library a few
// at a time as jobs get ready, so that processes on other machines sharing the library take
// the others; one report an account checked, in the order they were claimed. `at_most`: how
// many there can be (those due, or followed with `all`, as counted before).
std::vector<CheckReport> CheckDue(RunRecorder& recorder, const CheckRun& run, bool all,
                                  std::int64_t at_most, Sink& out);

// The accounts due at `now`, in the library's order.
std::vector<Followed> DueAccounts(const std::vector<Followed>& accounts, Seconds now);

// The desktop notification of a run of checks: a summary and a body naming how many new photos
// came in which accounts and which accounts need attention and why; nothing when nothing is
// new and nothing went wrong.
struct NotificationText {
  std::string summary;
  std::string body;
};
std::optional<NotificationText> ChecksNotification(const std::vector<CheckReport>& reports);

}  // namespace picvault
