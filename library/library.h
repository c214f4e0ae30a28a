#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/sql.h"

namespace picvault {

// Times in the library: seconds since 1970, UTC.
using Seconds = std::int64_t;
Seconds Now();
// "2026-12-18T03:04:05Z".
std::string IsoTime(Seconds t);
// An ISO date ("2026-12-18", midnight UTC) or date and time ("2026-12-18T03:04",
// "2026-12-18T03:04:05Z", "2026-12-18 03:04:05"); nothing for anything else.
std::optional<Seconds> ParseIsoTime(std::string_view text);

// Where a first harvest that has not ended goes on: the next page's address, its number, and
// the lines the result file holds up to it.
struct Backlog {
  std::string url;
  int page = 1;
  std::int64_t lines = 0;
  bool operator==(const Backlog&) const = default;
};

// How an account is followed.
struct FollowRequest {
  std::string name;
  std::string result_path;  // absolute
  std::string viewer;       // as given when followed; empty: the settings' own
  std::string profile;
  std::string cookies;
  std::string photo_folder;  // where its new photos are saved; empty: they are not
  Seconds period = 86400;
};

// A followed account, and how its checks have gone.
struct Followed : FollowRequest {
  Seconds added = 0;
  std::optional<Seconds> checked;     // when its last check ended; none: never checked
  std::string ending;                 // how that check ended, in the CLI's JSON Lines words
  std::string message;                // and in words, for one that failed
  std::optional<std::int64_t> found;  // what that check found new; none: not counted
  int failures = 0;                   // checks in a row that failed
  std::int64_t photos = 0;            // addresses in its result file after its last run
  std::int64_t unseen = 0;            // found new since the user last looked
  std::optional<Backlog> backlog;     // its first harvest, not yet ended
  // Claimed on PostgreSQL: the id its check's run is to have, drawn with the claim so that the
  // run begins without waiting for an answer; 0: none (the run's id comes as it begins).
  std::int64_t run_id = 0;

  // When it is due: at once when never checked; else its period after its last check, doubled
  // for each failure in a row, up to a week (or its period, when that is longer).
  Seconds NextCheck() const;
  bool NeedsAttention() const { return failures > 0; }
};

// One harvest of either face.
struct RunRecord {
  std::int64_t id = 0;
  std::string account;
  std::string result_path;
  std::string face;     // "cli" or "window"
  std::string machine;  // the machine it ran on; "" for runs from before machines were named
  Seconds started = 0;
  std::optional<Seconds> ended;  // none: the run never ended (its program was killed)
  int pages = 0;
  std::int64_t addresses = 0;
  std::optional<std::int64_t> found;  // new addresses; none: not counted (a list rewritten)
  std::string ending;
  std::string message;
};

// How a run ended, for the library.
struct RunEnd {
  Seconds ended = 0;
  int pages = 0;
  std::int64_t addresses = 0;
  std::optional<std::int64_t> found;
  std::string ending;
  std::string message;
  // The addresses it found new, newest first, kept when its result file is a followed account's.
  std::vector<std::string> new_addresses;
  // For a followed account: whether the run was a check that failed (one more in a row) or
  // succeeded (none in a row), or neither (stopped); the lines of its result file now, when
  // known; where its first harvest goes on, or that it ended.
  enum class Check { kNone, kSucceeded, kFailed };
  Check check = Check::kNone;
  std::optional<std::int64_t> photos;
  std::optional<Backlog> backlog;
  bool backlog_ended = false;
  // The lease its check was made under, let go with this record (another's is kept).
  std::string holder;
};

// What a copy of a library copied.
struct CopyCounts {
  std::int64_t accounts = 0;
  std::int64_t runs = 0;
};

// Where this machine stands in a shared library: the name its runs and claims go by (empty: the
// host's), and where it mounts the library's shared folder (empty: none).
struct LibraryPlace {
  std::string machine;
  std::string archive;
};

// The library: the followed accounts and every run of either face, beside the result files,
// which stay the product. It is kept in one of two stores, the same schema in each: a SQLite
// file (WAL, a busy time-out, so that the window, a command and a timer use it at once), or a
// PostgreSQL database that many machines share, named by its URI. A store that is not a
// Picvault library (another program's tables), is damaged, or comes from a newer Picvault is
// never written: opening it throws ELibraryError naming it. The schema carries its version and
// is migrated forward in one transaction.
class Library {
 public:
  static constexpr int kSchemaVersion = 4;

  // Opens the library at `path` (a file, made with its folder when missing, or a PostgreSQL
  // URI: postgresql://...).
  explicit Library(std::string path);
  // Opens it at version `version` of the schema (1 up to kSchemaVersion), for the migration's
  // test: a library as an older Picvault left it.
  Library(std::string path, int version);
  ~Library();
  Library(Library&&) noexcept;
  Library& operator=(Library&&) noexcept;

  const std::string& path() const;  // as given
  const std::string& name() const;  // as messages name it: no password
  int SchemaVersion();

  // What `part(0)` .. `part(parts - 1)` do to the library, in one transaction: a part that
  // throws anything but ELibraryError is undone alone and the rest kept; an ELibraryError
  // undoes them all and is thrown on. One transaction for many changes writes the pages they
  // share once.
  void InOneTransaction(std::size_t parts, const std::function<void(std::size_t)>& part);
  // Copies what the write-ahead log holds into the file, as far as no reader holds it back.
  void CopyLogIn();
  // This connection leaves copying its log in to another (CopyLogIn): after each of its commits
  // it tells `grown` how many pages the log holds, in place of copying it in itself once it
  // holds a thousand. `grown` runs inside the commit, and must be quick.
  void OnLogGrown(std::function<void(int pages)> grown);
  // On a server, this connection's commits are not waited for on the server's disk: for claims
  // and leases alone, which a crash of the server puts right by itself (the leases it lost
  // gone, their accounts are claimed again). A record committed after them, waited for,
  // takes them to the disk with it. Nothing for a file.
  void CommitsUnwaited();

  // Follows an account, or changes how it is followed (by its name); a first check has not
  // been made. Its result file's present lines count as already found.
  void Follow(const FollowRequest& request, std::int64_t photos_now);
  // False when no account of that name is followed. Its runs stay.
  bool Unfollow(std::string_view name);
  // `count_unseen`: with what was found since the user last looked (else 0).
  std::vector<Followed> Following(bool count_unseen = true);
  std::optional<Followed> FindFollowed(std::string_view name, bool count_unseen = true);
  // Those with a photo folder, as Following(false) has them.
  std::vector<Followed> FollowingWithPhotos();
  // How many accounts are followed, how many of them are due at `now` (whoever may be
  // checking them), and how many have a photo folder, without reading them all.
  struct Counts {
    std::int64_t followed = 0;
    std::int64_t due = 0;
    std::int64_t with_photos = 0;
  };
  Counts CountFollowed(Seconds now);
  // Followed, or with a run recorded.
  bool Knows(std::string_view name);

  // The machine this library's runs are recorded as run on (the host's name, unless set).
  void SetMachine(std::string machine);
  const std::string& machine() const;
  // The folder in which this machine mounts a shared library's folder (PICVAULT_ARCHIVE): the
  // paths under it are kept relative to it, and read back under it; "" for none.
  void SetArchive(const std::string& folder);
  // Both.
  void Place(const LibraryPlace& place);

  // Claims, so that many processes (on many machines) share the checks and never check one
  // account at once: an account claimed is leased to its `holder` until `until`, renewed while
  // its check runs, and let go with the check's record (RunEnd::holder) or ReleaseLeases. A lease
  // that runs out (its process was killed) leaves the account to the next claim.
  //
  // Up to `limit` accounts leased to nobody (or whose lease ran out by `now`), due at `now`, or,
  // with `unchecked_since`, every one not checked after that second; soonest due first. One round
  // trip for all of them, on both stores (PostgreSQL: FOR UPDATE SKIP LOCKED).
  std::vector<Followed> ClaimDue(const std::string& holder, Seconds now, Seconds until, int limit,
                                 std::optional<Seconds> unchecked_since = std::nullopt);
  // Accounts claimable now as ClaimDue takes them, for the size of a run.
  std::int64_t CountClaimable(Seconds now, std::optional<Seconds> unchecked_since = std::nullopt);
  // The account `name`, claimed when free (and due, with `only_due`); nothing when it is not
  // followed, not due, or leased to another (`held_by`, when given, then names the holder).
  std::optional<Followed> ClaimNamed(std::string_view name, const std::string& holder, Seconds now,
                                     Seconds until, bool only_due, std::string* held_by = nullptr);
  void RenewLeases(const std::string& holder, Seconds until);
  // The holders of leases that have not run out by `now`.
  std::vector<std::string> LeaseHolders(Seconds now);
  void ReleaseLeases(const std::string& holder);

  // A run begins: its id. A followed account's first harvest also notes where it begins.
  // `id`: one drawn before (Followed::run_id), else 0.
  std::int64_t BeginRun(std::string_view account, std::string_view result_path,
                        std::string_view face, Seconds started,
                        const std::optional<Backlog>& backlog = std::nullopt, std::int64_t id = 0);
  // How it ended, and what it changes of the followed account whose result file it wrote.
  void EndRun(std::int64_t run, const RunEnd& end);
  // A run begun and ended at once (one whose end came before its beginning was written): its
  // row in one statement, then what EndRun changes. Its id (`id`, when drawn before).
  std::int64_t RecordRun(std::string_view account, std::string_view result_path,
                         std::string_view face, Seconds started, std::int64_t id,
                         const RunEnd& end);
  // A followed account's first harvest has got this far.
  void NoteBacklog(std::string_view result_path, const Backlog& backlog);

  // The runs of an account, newest first.
  std::vector<RunRecord> History(std::string_view name);
  // The addresses an account's last run that found any found new (`since` none), or that its
  // runs found new since `since`; newest first.
  std::vector<std::string> NewAddresses(std::string_view name, std::optional<Seconds> since);
  // Those found since the user last looked, newest first; MarkSeen: the user has looked.
  std::vector<std::string> UnseenAddresses(std::string_view name);
  void MarkSeen(std::string_view name);

 private:
  friend CopyCounts CopyLibrary(const std::string& from, const std::string& to);
  void Ended(std::int64_t run, const RunEnd& end);  // EndRun's changes past the run's own row
  struct State;
  std::string path_;
  std::unique_ptr<State> state_;
};

// Copies the library at `from` into the one at `to` (either a file or a PostgreSQL URI; `to` is
// made when missing): every followed account and every run with what it found, as they are;
// leases are not copied. A target that holds any account or run is refused (ELibraryError),
// and nothing is written to it then. Returns the accounts and runs copied.
CopyCounts CopyLibrary(const std::string& from, const std::string& to);

// The library: PICVAULT_LIBRARY when set (in `configured`), else
// $XDG_DATA_HOME/picvault/library.sqlite (~/.local/share/picvault/library.sqlite).
std::string LibraryPath(const std::string& configured);

}  // namespace picvault
