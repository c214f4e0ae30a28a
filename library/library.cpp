#include "library/library.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>

#include "store/fs_path.h"
#include "store/system.h"

namespace picvault {

namespace {

// "PVLT": the file is a Picvault library, whatever else opens it.
constexpr std::int64_t kApplicationId = 0x50564C54;

// The schema, one step a version: a library at version N has had steps 1 to N.
constexpr const char* kSteps[] = {
    // 1: the followed accounts and every run.
    R"(CREATE TABLE accounts (
         id INTEGER PRIMARY KEY,
         name TEXT NOT NULL UNIQUE,
         result_path TEXT NOT NULL,
         viewer TEXT NOT NULL DEFAULT '',
         profile TEXT NOT NULL DEFAULT '',
         cookies TEXT NOT NULL DEFAULT '',
         photo_folder TEXT NOT NULL DEFAULT '',
         period INTEGER NOT NULL,
         added INTEGER NOT NULL);
       CREATE TABLE runs (
         id INTEGER PRIMARY KEY,
         account TEXT NOT NULL,
         result_path TEXT NOT NULL,
         face TEXT NOT NULL,
         started INTEGER NOT NULL,
         ended INTEGER,
         pages INTEGER NOT NULL DEFAULT 0,
         addresses INTEGER NOT NULL DEFAULT 0,
         found INTEGER,
         ending TEXT NOT NULL DEFAULT '',
         message TEXT NOT NULL DEFAULT '');
       CREATE INDEX runs_of_account ON runs (account, id);)",
    // 2: how each followed account's checks went, where its first harvest goes on, and the
    // addresses each run found new, for what is new since the user last looked.
    R"(ALTER TABLE accounts ADD COLUMN checked INTEGER;
       ALTER TABLE accounts ADD COLUMN last_run INTEGER;
       ALTER TABLE accounts ADD COLUMN failures INTEGER NOT NULL DEFAULT 0;
       ALTER TABLE accounts ADD COLUMN photos INTEGER NOT NULL DEFAULT 0;
       ALTER TABLE accounts ADD COLUMN seen_run INTEGER NOT NULL DEFAULT 0;
       ALTER TABLE accounts ADD COLUMN backlog_url TEXT;
       ALTER TABLE accounts ADD COLUMN backlog_page INTEGER;
       ALTER TABLE accounts ADD COLUMN backlog_lines INTEGER;
       CREATE INDEX runs_of_file ON runs (result_path, id);
       CREATE TABLE run_addresses (run INTEGER PRIMARY KEY, addresses TEXT NOT NULL);
       UPDATE accounts SET
         checked = (SELECT MAX(ended) FROM runs WHERE runs.result_path = accounts.result_path),
         last_run = (SELECT MAX(id) FROM runs WHERE runs.result_path = accounts.result_path),
         seen_run = (SELECT COALESCE(MAX(id), 0) FROM runs
                     WHERE runs.result_path = accounts.result_path);)",
};
static_assert(std::size(kSteps) == Library::kSchemaVersion);

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

Seconds Now() {
  return static_cast<Seconds>(std::time(nullptr));
}

std::string IsoTime(Seconds t) {
  using namespace std::chrono;
  const sys_seconds time{seconds(t)};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::optional<Seconds> ParseIsoTime(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int used = 0;
  const std::string s(text);
  // The date, then optionally the time after a T or a space, then optionally a Z.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &used) != 3 || used != 10) {
    return std::nullopt;
  }
  std::size_t at = 10;
  if (at < s.size() && (s[at] == 'T' || s[at] == ' ')) {
    int time_used = 0;
    const char* rest = s.c_str() + at + 1;
    if (std::sscanf(rest, "%2d:%2d%n", &hour, &minute, &time_used) != 2 || time_used != 5) {
      return std::nullopt;
    }
    at += 1 + 5;
    if (at < s.size() && s[at] == ':') {
      int seconds_used = 0;
      if (std::sscanf(s.c_str() + at + 1, "%2d%n", &second, &seconds_used) != 1 ||
          seconds_used != 2) {
        return std::nullopt;
      }
      at += 3;
    }
  }
  if (at < s.size() && s[at] == 'Z') ++at;
  if (at != s.size()) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(year),
                            std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;  // no 31st of February
  const sys_seconds time = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
  return static_cast<Seconds>(time.time_since_epoch().count());
}

Seconds Followed::NextCheck() const {
  if (!checked) return added;
  constexpr Seconds kWeek = 7 * 86400;
  const Seconds longest = std::max(period, kWeek);
  Seconds wait = period;
  for (int i = 0; i < failures && wait < longest; ++i) wait *= 2;
  return *checked + std::min(wait, longest);
}

struct Library::State {
  explicit State(std::string path, bool create) : db(std::move(path), create) {}
  Database db;
  std::map<const char*, std::unique_ptr<Statement>> statements;
  std::function<void(int)> log_grown;

  // The statement of `sql` (a literal), prepared once.
  Statement& Prepared(const char* sql) {
    auto& statement = statements[sql];
    if (!statement) statement = std::make_unique<Statement>(db, sql);
    return *statement;
  }
};

namespace {

struct Marks {
  std::int64_t application_id = 0;
  int version = 0;
  bool empty = true;  // no table at all
};

Marks ReadMarks(Database& db) {
  Marks marks;
  Statement id(db, "PRAGMA application_id");
  if (id.Step()) marks.application_id = id.Int(0);
  Statement version(db, "PRAGMA user_version");
  if (version.Step()) marks.version = static_cast<int>(version.Int(0));
  Statement tables(db, "SELECT count(*) FROM sqlite_master");
  if (tables.Step()) marks.empty = tables.Int(0) == 0;
  return marks;
}

// Throws unless the file is a Picvault library this Picvault can read, or a new, empty file.
void CheckOurs(const Database& db, const Marks& marks) {
  if (marks.application_id == kApplicationId) {
    if (marks.version > Library::kSchemaVersion) {
      throw ELibraryError(db.path() + " comes from a newer Picvault (its library version " +
                          std::to_string(marks.version) + "; this one reads up to " +
                          std::to_string(Library::kSchemaVersion) + ")");
    }
    return;
  }
  if (marks.application_id == 0 && marks.version == 0 && marks.empty) return;
  throw ELibraryError(db.path() + " is not a Picvault library (another program's database)");
}

}  // namespace

Library::Library(std::string path) : Library(std::move(path), kSchemaVersion) {}

Library::Library(std::string path, int version) {
  std::error_code error;
  const bool exists = std::filesystem::exists(FsPath(path), error);
  if (!exists) {
    const auto folder = FsPath(path).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, error);
  }
  state_ = std::make_unique<State>(path, !exists);
  Database& db = state_->db;
  // Nothing is written to a file until it is known to be a library this Picvault reads.
  Marks marks = ReadMarks(db);
  CheckOurs(db, marks);
  if (marks.version >= version && !marks.empty) {
    db.Execute("PRAGMA synchronous = NORMAL");
    return;
  }
  db.Execute("PRAGMA journal_mode = WAL");
  db.Execute("PRAGMA synchronous = NORMAL");
  Transaction transaction(db);
  marks = ReadMarks(db);  // another program may have made or migrated it meanwhile
  CheckOurs(db, marks);
  for (int step = marks.version; step < version; ++step) db.Execute(kSteps[step]);
  if (marks.version < version) {
    db.Execute(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
    db.Execute(("PRAGMA user_version = " + std::to_string(version)).c_str());
  }
  transaction.Commit();
}

Library::~Library() = default;
Library::Library(Library&&) noexcept = default;
Library& Library::operator=(Library&&) noexcept = default;

const std::string& Library::path() const {
  return state_->db.path();
}

void Library::InOneTransaction(const std::function<void()>& writes) {
  Transaction transaction(state_->db);
  writes();
  transaction.Commit();
}

void Library::CopyLogIn() {
  state_->db.Execute("PRAGMA wal_checkpoint(PASSIVE)");
}

void Library::OnLogGrown(std::function<void(int pages)> grown) {
  state_->log_grown = std::move(grown);
  sqlite3_wal_hook(
      state_->db.get(),
      [](void* state, sqlite3*, const char*, int pages) {
        static_cast<State*>(state)->log_grown(pages);
        return SQLITE_OK;
      },
      state_.get());
}

int Library::SchemaVersion() {
  Statement version(state_->db, "PRAGMA user_version");
  return version.Step() ? static_cast<int>(version.Int(0)) : 0;
}

void Library::Follow(const FollowRequest& request, std::int64_t photos_now) {
  Database& db = state_->db;
  Transaction transaction(db);
  const auto before = FindFollowed(request.name);
  if (before && before->result_path == request.result_path) {
    state_
        ->Prepared(
            "UPDATE accounts SET viewer = ?2, profile = ?3, cookies = ?4, photo_folder = ?5, "
            "period = ?6 WHERE name = ?1")
        .Bind(1, request.name)
        .Bind(2, request.viewer)
        .Bind(3, request.profile)
        .Bind(4, request.cookies)
        .Bind(5, request.photo_folder)
        .Bind(6, request.period)
        .Run();
  } else {
    // New, or following another result file: its checks begin anew, and what the file holds
    // now counts as found and seen. When the file's last run read the gallery to its end or to
    // the photos saved before (a Download a minute ago, say), that run was its check.
    if (before) {
      state_->Prepared("DELETE FROM accounts WHERE name = ?1").Bind(1, request.name).Run();
    }
    state_
        ->Prepared(
            "INSERT INTO accounts (name, result_path, viewer, profile, cookies, photo_folder, "
            "period, added, photos, seen_run, checked, last_run) VALUES (?1, ?2, ?3, ?4, ?5, "
            "?6, ?7, ?8, ?9, (SELECT COALESCE(MAX(id), 0) FROM runs WHERE result_path = ?2), "
            "(SELECT ended FROM runs WHERE id = (SELECT MAX(id) FROM runs WHERE result_path = ?2) "
            "AND ending IN ('complete', 'saved')), "
            "(SELECT id FROM runs WHERE id = (SELECT MAX(id) FROM runs WHERE result_path = ?2) "
            "AND ending IN ('complete', 'saved')))")
        .Bind(1, request.name)
        .Bind(2, request.result_path)
        .Bind(3, request.viewer)
        .Bind(4, request.profile)
        .Bind(5, request.cookies)
        .Bind(6, request.photo_folder)
        .Bind(7, request.period)
        .Bind(8, before ? before->added : Now())
        .Bind(9, photos_now)
        .Run();
  }
  transaction.Commit();
}

bool Library::Unfollow(std::string_view name) {
  Statement& remove = state_->Prepared("DELETE FROM accounts WHERE name = ?1");
  remove.Bind(1, name).Run();
  return sqlite3_changes(state_->db.get()) > 0;
}

namespace {

// An account's row, with what its runs found since the user last looked when `count_unseen`
// (else 0: the sum goes over every run since, which a check of the account needs not), then
// `rest`.
std::string FollowedQuery(bool count_unseen, const char* rest) {
  return std::string(
             "SELECT a.name, a.result_path, a.viewer, a.profile, a.cookies, a.photo_folder, "
             "a.period, a.added, a.checked, a.failures, a.photos, a.backlog_url, "
             "a.backlog_page, a.backlog_lines, r.ending, r.message, r.found, ") +
         (count_unseen ? "(SELECT COALESCE(SUM(x.found), 0) FROM runs x JOIN run_addresses k ON "
                         "k.run = x.id WHERE x.result_path = a.result_path AND x.id > a.seen_run) "
                       : "0 ") +
         "FROM accounts a LEFT JOIN runs r ON r.id = a.last_run " + rest;
}

Followed ReadFollowed(const Statement& row) {
  Followed f;
  f.name = row.Text(0);
  f.result_path = row.Text(1);
  f.viewer = row.Text(2);
  f.profile = row.Text(3);
  f.cookies = row.Text(4);
  f.photo_folder = row.Text(5);
  f.period = row.Int(6);
  f.added = row.Int(7);
  f.checked = row.OptionalInt(8);
  f.failures = static_cast<int>(row.Int(9));
  f.photos = row.Int(10);
  if (const auto page = row.OptionalInt(12)) {
    f.backlog = Backlog{row.Text(11), static_cast<int>(*page), row.OptionalInt(13).value_or(0)};
  }
  f.ending = row.Text(14);
  f.message = row.Text(15);
  f.found = row.OptionalInt(16);
  f.unseen = row.Int(17);
  return f;
}

}  // namespace

std::vector<Followed> Library::Following(bool count_unseen) {
  static const std::string counted = FollowedQuery(true, "ORDER BY a.name");
  static const std::string uncounted = FollowedQuery(false, "ORDER BY a.name");
  Statement& query = state_->Prepared(count_unseen ? counted.c_str() : uncounted.c_str());
  std::vector<Followed> all;
  while (query.Step()) all.push_back(ReadFollowed(query));
  query.Reset();
  return all;
}

std::optional<Followed> Library::FindFollowed(std::string_view name, bool count_unseen) {
  static const std::string counted = FollowedQuery(true, "WHERE a.name = ?1");
  static const std::string uncounted = FollowedQuery(false, "WHERE a.name = ?1");
  Statement& query = state_->Prepared(count_unseen ? counted.c_str() : uncounted.c_str());
  query.Bind(1, name);
  std::optional<Followed> found;
  if (query.Step()) found = ReadFollowed(query);
  query.Reset();
  return found;
}

bool Library::Knows(std::string_view name) {
  Statement& query = state_->Prepared(
      "SELECT EXISTS (SELECT 1 FROM accounts WHERE name = ?1) OR "
      "EXISTS (SELECT 1 FROM runs WHERE account = ?1)");
  query.Bind(1, name);
  const bool known = query.Step() && query.Int(0) != 0;
  query.Reset();
  return known;
}

std::int64_t Library::BeginRun(std::string_view account, std::string_view result_path,
                               std::string_view face, Seconds started,
                               const std::optional<Backlog>& backlog) {
  Database& db = state_->db;
  Transaction transaction(db);
  state_->Prepared("INSERT INTO runs (account, result_path, face, started) VALUES (?1, ?2, ?3, ?4)")
      .Bind(1, account)
      .Bind(2, result_path)
      .Bind(3, face)
      .Bind(4, started)
      .Run();
  const std::int64_t run = sqlite3_last_insert_rowid(db.get());
  if (backlog) {
    state_
        ->Prepared(
            "UPDATE accounts SET backlog_url = ?2, backlog_page = ?3, backlog_lines = ?4 "
            "WHERE result_path = ?1 AND backlog_page IS NULL")
        .Bind(1, result_path)
        .Bind(2, backlog->url)
        .Bind(3, std::int64_t{backlog->page})
        .Bind(4, backlog->lines)
        .Run();
  }
  transaction.Commit();
  return run;
}

void Library::EndRun(std::int64_t run, const RunEnd& end) {
  Database& db = state_->db;
  Transaction transaction(db);
  state_
      ->Prepared(
          "UPDATE runs SET ended = ?2, pages = ?3, addresses = ?4, found = ?5, ending = ?6, "
          "message = ?7 WHERE id = ?1")
      .Bind(1, run)
      .Bind(2, end.ended)
      .Bind(3, std::int64_t{end.pages})
      .Bind(4, end.addresses)
      .Bind(5, end.found)
      .Bind(6, end.ending)
      .Bind(7, end.message)
      .Run();
  Statement& followed = state_->Prepared(
      "SELECT a.id FROM accounts a JOIN runs r ON r.result_path = a.result_path WHERE r.id = ?1");
  followed.Bind(1, run);
  const std::optional<std::int64_t> account =
      followed.Step() ? std::optional<std::int64_t>(followed.Int(0)) : std::nullopt;
  followed.Reset();
  if (account) {
    if (!end.new_addresses.empty()) {
      std::string joined;
      for (const auto& address : end.new_addresses) joined.append(address).append(1, '\n');
      state_->Prepared("INSERT OR REPLACE INTO run_addresses (run, addresses) VALUES (?1, ?2)")
          .Bind(1, run)
          .Bind(2, joined)
          .Run();
    }
    if (end.check != RunEnd::Check::kNone) {
      state_
          ->Prepared(
              "UPDATE accounts SET checked = ?2, last_run = ?3, "
              "failures = CASE WHEN ?4 THEN failures + 1 ELSE 0 END WHERE id = ?1")
          .Bind(1, *account)
          .Bind(2, end.ended)
          .Bind(3, run)
          .Bind(4, std::int64_t{end.check == RunEnd::Check::kFailed})
          .Run();
    }
    if (end.photos) {
      state_->Prepared("UPDATE accounts SET photos = ?2 WHERE id = ?1")
          .Bind(1, *account)
          .Bind(2, *end.photos)
          .Run();
    }
    if (end.backlog_ended) {
      state_
          ->Prepared(
              "UPDATE accounts SET backlog_url = NULL, backlog_page = NULL, "
              "backlog_lines = NULL WHERE id = ?1")
          .Bind(1, *account)
          .Run();
    } else if (end.backlog) {
      state_
          ->Prepared(
              "UPDATE accounts SET backlog_url = ?2, backlog_page = ?3, backlog_lines = ?4 "
              "WHERE id = ?1")
          .Bind(1, *account)
          .Bind(2, end.backlog->url)
          .Bind(3, std::int64_t{end.backlog->page})
          .Bind(4, end.backlog->lines)
          .Run();
    }
  }
  transaction.Commit();
}

void Library::NoteBacklog(std::string_view result_path, const Backlog& backlog) {
  state_
      ->Prepared(
          "UPDATE accounts SET backlog_url = ?2, backlog_page = ?3, backlog_lines = ?4 "
          "WHERE result_path = ?1 AND backlog_page IS NOT NULL")
      .Bind(1, result_path)
      .Bind(2, backlog.url)
      .Bind(3, std::int64_t{backlog.page})
      .Bind(4, backlog.lines)
      .Run();
}

std::vector<RunRecord> Library::History(std::string_view name) {
  Statement& query = state_->Prepared(
      "SELECT id, account, result_path, face, started, ended, pages, addresses, found, ending, "
      "message FROM runs WHERE account = ?1 ORDER BY id DESC");
  query.Bind(1, name);
  std::vector<RunRecord> runs;
  while (query.Step()) {
    runs.push_back({query.Int(0), query.Text(1), query.Text(2), query.Text(3), query.Int(4),
                    query.OptionalInt(5), static_cast<int>(query.Int(6)), query.Int(7),
                    query.OptionalInt(8), query.Text(9), query.Text(10)});
  }
  query.Reset();
  return runs;
}

std::vector<std::string> Library::NewAddresses(std::string_view name,
                                               std::optional<Seconds> since) {
  Statement& query =
      since ? state_->Prepared(
                  "SELECT k.addresses FROM runs x JOIN run_addresses k ON k.run = x.id "
                  "WHERE x.account = ?1 AND x.ended >= ?2 ORDER BY x.id DESC")
            : state_->Prepared(
                  "SELECT k.addresses FROM runs x JOIN run_addresses k ON k.run = x.id "
                  "WHERE x.account = ?1 ORDER BY x.id DESC LIMIT 1");
  query.Bind(1, name);
  if (since) query.Bind(2, *since);
  std::vector<std::string> addresses;
  while (query.Step()) {
    for (auto& line : SplitLines(query.TextView(0))) addresses.push_back(std::move(line));
  }
  query.Reset();
  return addresses;
}

std::vector<std::string> Library::UnseenAddresses(std::string_view name) {
  Statement& query = state_->Prepared(
      "SELECT k.addresses FROM accounts a JOIN runs x ON x.result_path = a.result_path "
      "JOIN run_addresses k ON k.run = x.id WHERE a.name = ?1 AND x.id > a.seen_run "
      "ORDER BY x.id DESC");
  query.Bind(1, name);
  std::vector<std::string> addresses;
  while (query.Step()) {
    for (auto& line : SplitLines(query.TextView(0))) addresses.push_back(std::move(line));
  }
  query.Reset();
  return addresses;
}

void Library::MarkSeen(std::string_view name) {
  state_
      ->Prepared(
          "UPDATE accounts SET seen_run = (SELECT COALESCE(MAX(id), 0) FROM runs "
          "WHERE runs.result_path = accounts.result_path) WHERE name = ?1")
      .Bind(1, name)
      .Run();
}

std::string LibraryPath(const std::string& configured) {
  if (!configured.empty()) return configured;
  return JoinPath(PicvaultFolder(UserFolder::kData), "library.sqlite");
}

}  // namespace picvault
