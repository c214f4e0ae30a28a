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

#include "library/sqlite.h"
#include "store/fs_path.h"
#include "store/system.h"

namespace picvault {

namespace {

// "PVLT": the file is a Picvault library, whatever else opens it. On PostgreSQL the table
// picvault_library says so, with the schema's version; the same number keys the lock that
// migrations take there.
constexpr std::int64_t kApplicationId = 0x50564C54;
constexpr const char kPostgresMark[] = "Picvault";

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
    // 3: many machines: the machine each run ran on, when each account is due (kept, so that a
    // claim finds the due ones by an index), and its lease while a process checks it.
    R"(ALTER TABLE runs ADD COLUMN machine TEXT NOT NULL DEFAULT '';
       ALTER TABLE accounts ADD COLUMN due INTEGER;
       ALTER TABLE accounts ADD COLUMN lease_holder TEXT;
       ALTER TABLE accounts ADD COLUMN lease_until INTEGER;
       CREATE INDEX accounts_due ON accounts (due);
       CREATE INDEX accounts_of_file ON accounts (result_path);)",
    // 4: the soonest due first, ties by id, straight from the index: with only the time in it,
    // a claim sorted every due account to take a few (on a server, a claim of 16 out of 10,000
    // took 2.5 ms). How each account's last check ended, kept with it: read through a join
    // with every run, the list of followed accounts cost a server a scan of the whole history.
    R"(DROP INDEX accounts_due;
       CREATE INDEX accounts_due ON accounts (due, id);
       ALTER TABLE accounts ADD COLUMN last_ending TEXT NOT NULL DEFAULT '';
       ALTER TABLE accounts ADD COLUMN last_message TEXT NOT NULL DEFAULT '';
       ALTER TABLE accounts ADD COLUMN last_found INTEGER;)",
};

// An account's last check's ending, message and count of new addresses, from its run.
constexpr const char kLastRunFromRuns[] =
    "last_ending = COALESCE((SELECT ending FROM runs WHERE runs.id = accounts.last_run), ''), "
    "last_message = COALESCE((SELECT message FROM runs WHERE runs.id = accounts.last_run), ''), "
    "last_found = (SELECT found FROM runs WHERE runs.id = accounts.last_run)";

// When an account is due, as Followed::NextCheck() has it, in the SQL both stores speak: a
// period after its last check, doubled for each failure in a row, up to a week or its period;
// of its columns, or of what an update sets them to (`checked`, `failures`).
std::string DueText(const std::string& checked = "checked",
                    const std::string& failures = "failures") {
  const std::string doubled = "period * (1 << CAST(CASE WHEN " + failures + " > 30 THEN 30 ELSE " +
                              failures + " END AS INTEGER))";
  const std::string longest = "(CASE WHEN period > 604800 THEN period ELSE 604800 END)";
  return "CASE WHEN " + checked + " IS NULL THEN added WHEN " + doubled + " > " + longest +
         " THEN " + checked + " + " + longest + " ELSE " + checked + " + " + doubled + " END";
}

// On PostgreSQL a claim draws each account's next run id with it (column 15).
constexpr const char kDrawnRunId[] = ", nextval(pg_get_serial_sequence('runs', 'id'))";

// The columns of an account a claim takes, as ReadClaimed reads them.
constexpr const char kClaimedColumns[] =
    "name, result_path, viewer, profile, cookies, photo_folder, period, added, checked, "
    "failures, photos, backlog_url, backlog_page, backlog_lines, due";
static_assert(std::size(kSteps) == Library::kSchemaVersion);

// A step of the schema as the store speaks it: PostgreSQL's integers are 32 bits unless asked
// for more, and its row ids are identities.
std::string StepText(SqlConnection::Kind kind, const char* step) {
  std::string text = step;
  if (kind == SqlConnection::Kind::kSqlite) return text;
  auto replace_all = [&text](std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  };
  replace_all("INTEGER PRIMARY KEY", "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
  replace_all("INTEGER", "BIGINT");
  return text;
}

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
  explicit State(std::unique_ptr<SqlConnection> connection) : db(std::move(connection)) {}
  std::unique_ptr<SqlConnection> db;
  std::map<const char*, std::unique_ptr<SqlStatement>> statements;
  std::string machine = MachineName();
  std::string archive;  // where this machine mounts the shared folder, normalized; "" for none

  // A path as the library keeps it: relative (with '/') when it lies in the shared folder, so
  // that machines that mount it at other places share it; else as it is.
  std::string Stored(std::string_view path) const {
    if (archive.empty() || path.empty()) return std::string(path);
    const auto full = FsPath(std::string(path)).lexically_normal();
    const auto inside = full.lexically_relative(FsPath(archive));
    if (inside.empty() || *inside.begin() == "..") return std::string(path);
    const std::u8string generic = inside.generic_u8string();
    return std::string(generic.begin(), generic.end());
  }
  // And back: a path in the shared folder under this machine's mount of it. Without one it
  // stays relative, which a check then refuses.
  std::string Resolved(std::string path) const {
    if (archive.empty() || path.empty() || IsFullPath(path)) return path;
    return Utf8Path((FsPath(archive) / FsPath(path)).lexically_normal());
  }
  void Resolve(Followed& f) const {
    f.result_path = Resolved(std::move(f.result_path));
    f.photo_folder = Resolved(std::move(f.photo_folder));
  }

  // The statement of `sql` (a literal), prepared once.
  SqlStatement& Prepared(const char* sql) {
    auto& statement = statements[sql];
    if (!statement) statement = db->Prepare(sql);
    return *statement;
  }
  // Every followed account the statement of `sql` gives, as FollowedQuery's rows.
  std::vector<Followed> ReadFollowedRows(const char* sql);
};

namespace {

struct Marks {
  bool ours = false;  // marked as a Picvault library
  bool empty = true;  // no table at all
  int version = 0;
};

// One row's first column, or nothing.
std::optional<std::string> FirstValue(SqlConnection& db, const char* sql) {
  const auto query = db.Prepare(sql);
  if (!query->Step()) return std::nullopt;
  return query->Text(0);
}

// A server library's own mark, from the table that holds it (which must be there).
void ReadMark(SqlConnection& db, Marks& marks) {
  const auto query = db.Prepare("SELECT application, version FROM picvault_library");
  if (query->Step()) {
    marks.ours = query->Text(0) == kPostgresMark;
    marks.version = static_cast<int>(query->Int(1));
  }
}

Marks ReadMarks(SqlConnection& db) {
  Marks marks;
  if (db.kind() == SqlConnection::Kind::kSqlite) {
    marks.ours =
        std::stoll(FirstValue(db, "PRAGMA application_id").value_or("0")) == kApplicationId;
    marks.version = std::stoi(FirstValue(db, "PRAGMA user_version").value_or("0"));
    marks.empty = FirstValue(db, "SELECT count(*) FROM sqlite_master").value_or("0") == "0";
    if (!marks.ours && (marks.version != 0 || !marks.empty)) marks.version = -1;
    return marks;
  }
  // From the catalog, not information_schema, whose views cost a new connection more than
  // the rest of its first statements together.
  const auto query = db.Prepare(
      "SELECT NOT EXISTS (SELECT 1 FROM pg_catalog.pg_class WHERE relnamespace = "
      "current_schema()::regnamespace AND relkind IN ('r', 'p', 'v', 'm', 'f')), "
      "to_regclass(quote_ident(current_schema()) || '.picvault_library') IS NOT NULL");
  query->Step();
  marks.empty = query->Int(0) != 0;
  const bool marked = query->Int(1) != 0;
  if (marked) ReadMark(db, marks);
  return marks;
}

// The marks as the library is first opened, outside a transaction: on a server, its own mark
// read at once, where the library's statements then find its tables (by the search path), as
// it nearly always is there; the catalog's look at the schema, half a millisecond of a new
// connection, only when there is no mark to read.
Marks ReadMarksAtOpening(SqlConnection& db) {
  if (db.kind() == SqlConnection::Kind::kPostgres) {
    try {
      Marks marks;
      marks.empty = false;  // that table at least
      ReadMark(db, marks);
      return marks;
    } catch (const ELibraryLost&) {
      throw;
    } catch (const ELibraryError&) {
      // No such table: a new database, or another program's.
    }
  }
  return ReadMarks(db);
}

// Throws unless the store is a Picvault library this Picvault can read, or new and empty.
void CheckOurs(const SqlConnection& db, const Marks& marks) {
  if (marks.ours) {
    if (marks.version > Library::kSchemaVersion) {
      throw ELibraryError(db.name() + " comes from a newer Picvault (its library version " +
                          std::to_string(marks.version) + "; this one reads up to " +
                          std::to_string(Library::kSchemaVersion) + ")");
    }
    return;
  }
  if (marks.empty) return;
  throw ELibraryError(db.name() + " is not a Picvault library (another program's " +
                      (db.kind() == SqlConnection::Kind::kSqlite ? "database" : "tables") + ")");
}

}  // namespace

std::unique_ptr<SqlConnection> OpenStore(const std::string& where, bool create) {
  if (IsPostgresUri(where)) return OpenPostgres(where);
  return std::make_unique<SqliteConnection>(where, create);
}

Library::Library(std::string path) : Library(std::move(path), kSchemaVersion) {}

Library::Library(std::string path, int version) : path_(std::move(path)) {
  bool exists = true;
  if (!IsPostgresUri(path_)) {
    std::error_code error;
    exists = std::filesystem::exists(FsPath(path_), error);
    if (!exists) {
      const auto folder = FsPath(path_).parent_path();
      if (!folder.empty()) std::filesystem::create_directories(folder, error);
    }
  }
  state_ = std::make_unique<State>(OpenStore(path_, !exists));
  SqlConnection& db = *state_->db;
  const bool sqlite = db.kind() == SqlConnection::Kind::kSqlite;
  // Nothing is written until the store is known to be a library this Picvault reads.
  Marks marks = ReadMarksAtOpening(db);
  CheckOurs(db, marks);
  if (marks.version >= version && !marks.empty) {
    if (sqlite) db.Execute("PRAGMA synchronous = NORMAL");
    return;
  }
  if (sqlite) {
    db.Execute("PRAGMA journal_mode = WAL");
    db.Execute("PRAGMA synchronous = NORMAL");
  }
  Transaction transaction(db);
  // Another program may have made or migrated it meanwhile; on PostgreSQL, one migration at a
  // time, each waiting for the one before it.
  if (!sqlite)
    db.Execute(("SELECT pg_advisory_xact_lock(" + std::to_string(kApplicationId) + ")").c_str());
  marks = ReadMarks(db);
  CheckOurs(db, marks);
  for (int step = marks.version; step < version; ++step) {
    db.Execute(StepText(db.kind(), kSteps[step]).c_str());
    if (step == 2) db.Execute(("UPDATE accounts SET due = " + DueText()).c_str());
    if (step == 3) db.Execute((std::string("UPDATE accounts SET ") + kLastRunFromRuns).c_str());
  }
  if (marks.version < version) {
    if (sqlite) {
      db.Execute(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
      db.Execute(("PRAGMA user_version = " + std::to_string(version)).c_str());
    } else {
      if (marks.version == 0) {
        db.Execute(
            "CREATE TABLE picvault_library (application TEXT NOT NULL, version INTEGER NOT NULL)");
        db.Execute(("INSERT INTO picvault_library VALUES ('" + std::string(kPostgresMark) + "', 0)")
                       .c_str());
      }
      db.Execute(("UPDATE picvault_library SET version = " + std::to_string(version)).c_str());
    }
  }
  transaction.Commit();
}

Library::~Library() = default;
Library::Library(Library&&) noexcept = default;
Library& Library::operator=(Library&&) noexcept = default;

const std::string& Library::path() const {
  return path_;
}

const std::string& Library::name() const {
  return state_->db->name();
}

void Library::InOneTransaction(std::size_t parts, const std::function<void(std::size_t)>& part) {
  // Sent together, the parts go without a savepoint each; should one be undone, all are done
  // again, each with its own.
  for (const bool marked : {false, true}) {
    Transaction transaction(*state_->db, true, true, marked);
    for (std::size_t i = 0; i < parts; ++i) {
      try {
        Transaction one(*state_->db);
        part(i);
        one.Commit();
      } catch (const ELibraryError&) {
        throw;
      } catch (const std::exception&) {
        // That part alone is undone.
      }
    }
    if (state_->db->PartUndone()) continue;  // rolled back as it goes
    transaction.Commit();
    return;
  }
}

void Library::CopyLogIn() {
  state_->db->CopyLogIn();
}

void Library::OnLogGrown(std::function<void(int pages)> grown) {
  state_->db->OnLogGrown(std::move(grown));
}

void Library::CommitsUnwaited() {
  if (state_->db->kind() == SqlConnection::Kind::kPostgres) {
    state_->db->Execute("SET synchronous_commit = off");
  }
}

int Library::SchemaVersion() {
  return ReadMarks(*state_->db).version;
}

void Library::Follow(const FollowRequest& given, std::int64_t photos_now) {
  FollowRequest request = given;
  request.result_path = state_->Stored(given.result_path);
  request.photo_folder = state_->Stored(given.photo_folder);
  Transaction transaction(*state_->db);
  const auto before = FindFollowed(request.name);
  if (before && state_->Stored(before->result_path) == request.result_path) {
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
    static const std::string last = std::string("UPDATE accounts SET ") + kLastRunFromRuns +
                                    " WHERE name = ?1 AND last_run IS NOT NULL";
    state_->Prepared(last.c_str()).Bind(1, request.name).Run();
  }
  static const std::string set_due = "UPDATE accounts SET due = " + DueText() + " WHERE name = ?1";
  state_->Prepared(set_due.c_str()).Bind(1, request.name).Run();
  transaction.Commit();
}

bool Library::Unfollow(std::string_view name) {
  SqlStatement& remove = state_->Prepared("DELETE FROM accounts WHERE name = ?1 RETURNING id");
  const bool removed = remove.Bind(1, name).Step();
  remove.Reset();
  return removed;
}

namespace {

// An account's row, with what its runs found since the user last looked when `count_unseen`
// (else 0: the sum goes over every run since, which a check of the account needs not), then
// `rest`.
std::string FollowedQuery(bool count_unseen, const char* rest) {
  return std::string(
             "SELECT a.name, a.result_path, a.viewer, a.profile, a.cookies, a.photo_folder, "
             "a.period, a.added, a.checked, a.failures, a.photos, a.backlog_url, "
             "a.backlog_page, a.backlog_lines, a.last_ending, a.last_message, a.last_found, ") +
         (count_unseen ? "(SELECT COALESCE(SUM(x.found), 0) FROM runs x JOIN run_addresses k ON "
                         "k.run = x.id WHERE x.result_path = a.result_path AND x.id > a.seen_run) "
                       : "0 ") +
         "FROM accounts a " + rest;
}

// An account's own columns, the first fourteen of both FollowedQuery and kClaimedColumns.
Followed ReadAccount(const SqlStatement& row) {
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
  return f;
}

Followed ReadFollowed(const SqlStatement& row) {
  Followed f = ReadAccount(row);
  f.ending = row.Text(14);
  f.message = row.Text(15);
  f.found = row.OptionalInt(16);
  f.unseen = row.Int(17);
  return f;
}

}  // namespace

std::vector<Followed> Library::State::ReadFollowedRows(const char* sql) {
  SqlStatement& query = Prepared(sql);
  std::vector<Followed> all;
  while (query.Step()) {
    all.push_back(ReadFollowed(query));
    Resolve(all.back());
  }
  query.Reset();
  return all;
}

std::vector<Followed> Library::Following(bool count_unseen) {
  static const std::string counted = FollowedQuery(true, "ORDER BY a.name");
  static const std::string uncounted = FollowedQuery(false, "ORDER BY a.name");
  return state_->ReadFollowedRows(count_unseen ? counted.c_str() : uncounted.c_str());
}

std::vector<Followed> Library::FollowingWithPhotos() {
  static const std::string sql = FollowedQuery(false, "WHERE a.photo_folder <> '' ORDER BY a.name");
  return state_->ReadFollowedRows(sql.c_str());
}

Library::Counts Library::CountFollowed(Seconds now) {
  SqlStatement& query = state_->Prepared(
      "SELECT count(*), COALESCE(SUM(CASE WHEN due <= ?1 THEN 1 ELSE 0 END), 0), "
      "COALESCE(SUM(CASE WHEN photo_folder <> '' THEN 1 ELSE 0 END), 0) FROM accounts");
  query.Bind(1, now);
  Counts counts;
  if (query.Step()) counts = {query.Int(0), query.Int(1), query.Int(2)};
  query.Reset();
  return counts;
}

std::optional<Followed> Library::FindFollowed(std::string_view name, bool count_unseen) {
  static const std::string counted = FollowedQuery(true, "WHERE a.name = ?1");
  static const std::string uncounted = FollowedQuery(false, "WHERE a.name = ?1");
  SqlStatement& query = state_->Prepared(count_unseen ? counted.c_str() : uncounted.c_str());
  query.Bind(1, name);
  std::optional<Followed> found;
  if (query.Step()) {
    found = ReadFollowed(query);
    state_->Resolve(*found);
  }
  query.Reset();
  return found;
}

bool Library::Knows(std::string_view name) {
  SqlStatement& query = state_->Prepared(
      "SELECT CASE WHEN EXISTS (SELECT 1 FROM accounts WHERE name = ?1) OR "
      "EXISTS (SELECT 1 FROM runs WHERE account = ?1) THEN 1 ELSE 0 END");
  query.Bind(1, name);
  const bool known = query.Step() && query.Int(0) != 0;
  query.Reset();
  return known;
}

void Library::SetMachine(std::string machine) {
  state_->machine = std::move(machine);
}

const std::string& Library::machine() const {
  return state_->machine;
}

void Library::Place(const LibraryPlace& place) {
  if (!place.machine.empty()) SetMachine(place.machine);
  SetArchive(place.archive);
}

void Library::SetArchive(const std::string& folder) {
  state_->archive = folder.empty()
                        ? std::string()
                        : Utf8Path(std::filesystem::absolute(FsPath(folder)).lexically_normal());
  // "/mnt/archive/" and "/mnt/archive" are one folder.
  while (state_->archive.size() > 1 &&
         (state_->archive.back() == '/' || state_->archive.back() == '\\')) {
    state_->archive.pop_back();
  }
}

namespace {

Followed ReadClaimed(const SqlStatement& row, bool drawn_id) {
  Followed f = ReadAccount(row);
  if (drawn_id) f.run_id = row.Int(15);
  return f;
}

// Which accounts a claim may take: free (or their lease ran out by ?NOW), and due then (found by
// the index of when each is due), or, given ?SINCE, not checked after that second.
std::string Claimable(int now, int since = 0) {
  const std::string n = "?" + std::to_string(now);
  const std::string free = "(lease_until IS NULL OR lease_until < " + n + ")";
  if (since == 0) return "due <= " + n + " AND " + free;
  return "(checked IS NULL OR checked <= ?" + std::to_string(since) + ") AND " + free;
}

// The claim of up to ?4 accounts for ?1 until ?2, at ?3 (since ?5 for every one not checked).
// Rows another process's claim has locked are passed over, not waited for; SQLite has one
// writer at a time, and so no such rows.
std::string ClaimText(bool postgres, bool all) {
  return "UPDATE accounts SET lease_holder = ?1, lease_until = ?2 WHERE id IN (SELECT id FROM "
         "accounts WHERE " +
         Claimable(3, all ? 5 : 0) + " ORDER BY due, id LIMIT ?4" +
         (postgres ? " FOR UPDATE SKIP LOCKED" : "") + ") RETURNING " + kClaimedColumns +
         (postgres ? kDrawnRunId : "");
}

}  // namespace

std::vector<Followed> Library::ClaimDue(const std::string& holder, Seconds now, Seconds until,
                                        int limit, std::optional<Seconds> unchecked_since) {
  static const std::string texts[2][2] = {{ClaimText(false, false), ClaimText(false, true)},
                                          {ClaimText(true, false), ClaimText(true, true)}};
  const bool postgres = state_->db->kind() == SqlConnection::Kind::kPostgres;
  SqlStatement& claim = state_->Prepared(texts[postgres ? 1 : 0][unchecked_since ? 1 : 0].c_str());
  claim.Bind(1, holder).Bind(2, until).Bind(3, now).Bind(4, std::int64_t{limit});
  if (unchecked_since) claim.Bind(5, *unchecked_since);
  std::vector<std::pair<Seconds, Followed>> claimed;
  while (claim.Step()) {
    claimed.emplace_back(claim.Int(14), ReadClaimed(claim, postgres));
    state_->Resolve(claimed.back().second);
  }
  claim.Reset();
  std::stable_sort(claimed.begin(), claimed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Followed> accounts;
  accounts.reserve(claimed.size());
  for (auto& [due, account] : claimed) accounts.push_back(std::move(account));
  return accounts;
}

std::int64_t Library::CountClaimable(Seconds now, std::optional<Seconds> unchecked_since) {
  static const std::string due = "SELECT count(*) FROM accounts WHERE " + Claimable(1);
  static const std::string all = "SELECT count(*) FROM accounts WHERE " + Claimable(1, 2);
  SqlStatement& count = state_->Prepared(unchecked_since ? all.c_str() : due.c_str());
  count.Bind(1, now);
  if (unchecked_since) count.Bind(2, *unchecked_since);
  const std::int64_t n = count.Step() ? count.Int(0) : 0;
  count.Reset();
  return n;
}

std::optional<Followed> Library::ClaimNamed(std::string_view name, const std::string& holder,
                                            Seconds now, Seconds until, bool only_due,
                                            std::string* held_by) {
  static const std::string sql =
      std::string(
          "UPDATE accounts SET lease_holder = ?2, lease_until = ?3 WHERE name = ?1 AND "
          "(lease_until IS NULL OR lease_until < ?4 OR lease_holder = ?2) AND "
          "(?5 = 0 OR due <= ?4) RETURNING ") +
      kClaimedColumns;
  static const std::string drawing = sql + kDrawnRunId;
  const bool postgres = state_->db->kind() == SqlConnection::Kind::kPostgres;
  SqlStatement& claim = state_->Prepared(postgres ? drawing.c_str() : sql.c_str());
  claim.Bind(1, name).Bind(2, holder).Bind(3, until).Bind(4, now).Bind(5, std::int64_t{only_due});
  std::optional<Followed> claimed;
  if (claim.Step()) {
    claimed = ReadClaimed(claim, postgres);
    state_->Resolve(*claimed);
  }
  claim.Reset();
  if (!claimed && held_by != nullptr) {
    SqlStatement& who =
        state_->Prepared("SELECT lease_holder FROM accounts WHERE name = ?1 AND lease_until >= ?2");
    who.Bind(1, name).Bind(2, now);
    *held_by = who.Step() ? who.Text(0) : "";
    who.Reset();
  }
  return claimed;
}

void Library::RenewLeases(const std::string& holder, Seconds until) {
  state_->Prepared("UPDATE accounts SET lease_until = ?2 WHERE lease_holder = ?1")
      .Bind(1, holder)
      .Bind(2, until)
      .Run();
}

std::vector<std::string> Library::LeaseHolders(Seconds now) {
  SqlStatement& query =
      state_->Prepared("SELECT DISTINCT lease_holder FROM accounts WHERE lease_until >= ?1");
  query.Bind(1, now);
  std::vector<std::string> holders;
  while (query.Step()) holders.push_back(query.Text(0));
  query.Reset();
  return holders;
}

void Library::ReleaseLeases(const std::string& holder) {
  state_
      ->Prepared(
          "UPDATE accounts SET lease_holder = NULL, lease_until = NULL WHERE lease_holder = ?1")
      .Bind(1, holder)
      .Run();
}

std::int64_t Library::BeginRun(std::string_view account, std::string_view given_path,
                               std::string_view face, Seconds started,
                               const std::optional<Backlog>& backlog, std::int64_t id) {
  const std::string result_path = state_->Stored(given_path);
  Transaction transaction(*state_->db);
  std::int64_t run = id;
  if (id != 0) {
    // Its id drawn before: nothing to wait for.
    state_
        ->Prepared(
            "INSERT INTO runs (id, account, result_path, face, started, machine) "
            "VALUES (?6, ?1, ?2, ?3, ?4, ?5)")
        .Bind(1, account)
        .Bind(2, result_path)
        .Bind(3, face)
        .Bind(4, started)
        .Bind(5, state_->machine)
        .Bind(6, id)
        .Run();
  } else {
    SqlStatement& insert = state_->Prepared(
        "INSERT INTO runs (account, result_path, face, started, machine) "
        "VALUES (?1, ?2, ?3, ?4, ?5) RETURNING id");
    insert.Bind(1, account)
        .Bind(2, result_path)
        .Bind(3, face)
        .Bind(4, started)
        .Bind(5, state_->machine);
    if (!insert.Step()) throw ELibraryError(name() + ": a run was not recorded");
    run = insert.Int(0);
    insert.Reset();
  }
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
  Transaction transaction(*state_->db);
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
  Ended(run, end);
  transaction.Commit();
}

std::int64_t Library::RecordRun(std::string_view account, std::string_view given_path,
                                std::string_view face, Seconds started, std::int64_t id,
                                const RunEnd& end) {
  const std::string result_path = state_->Stored(given_path);
  Transaction transaction(*state_->db);
  // Its id drawn before, or given by the store.
  static const std::string drawn =
      "INSERT INTO runs (id, account, result_path, face, started, machine, ended, pages, "
      "addresses, found, ending, message) VALUES (?12, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
      "?11)";
  static const std::string given =
      "INSERT INTO runs (account, result_path, face, started, machine, ended, pages, addresses, "
      "found, ending, message) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) RETURNING id";
  SqlStatement& insert = state_->Prepared(id != 0 ? drawn.c_str() : given.c_str());
  insert.Bind(1, account)
      .Bind(2, result_path)
      .Bind(3, face)
      .Bind(4, started)
      .Bind(5, state_->machine)
      .Bind(6, end.ended)
      .Bind(7, std::int64_t{end.pages})
      .Bind(8, end.addresses)
      .Bind(9, end.found)
      .Bind(10, end.ending)
      .Bind(11, end.message);
  std::int64_t run = id;
  if (id != 0) {
    insert.Bind(12, id).Run();
  } else {
    if (!insert.Step()) throw ELibraryError(name() + ": a run was not recorded");
    run = insert.Int(0);
    insert.Reset();
  }
  Ended(run, end);
  transaction.Commit();
  return run;
}

void Library::Ended(std::int64_t run, const RunEnd& end) {
  // What it changes of the followed account whose result file it wrote, if any, in statements
  // that need no answer on the way (they find that account themselves).
  if (!end.new_addresses.empty()) {
    std::string joined;
    for (const auto& address : end.new_addresses) joined.append(address).append(1, '\n');
    state_
        ->Prepared(
            "INSERT INTO run_addresses (run, addresses) SELECT CAST(?1 AS BIGINT), "
            "CAST(?2 AS TEXT) WHERE EXISTS (SELECT 1 "
            "FROM accounts a JOIN runs r ON r.result_path = a.result_path WHERE r.id = ?1) "
            "ON CONFLICT (run) DO UPDATE SET addresses = excluded.addresses")
        .Bind(1, run)
        .Bind(2, joined)
        .Run();
  }
  const bool checked = end.check != RunEnd::Check::kNone;
  const std::int64_t backlog = end.backlog_ended ? 1 : end.backlog ? 2 : 0;
  // One statement: when it is due next follows from what it sets (an update's expressions all
  // see the row as it was); the lease it was checked under is let go, and one another process
  // took after it ran out is kept.
  static const std::string checked_now = "(CASE WHEN ?2 = 1 THEN ?3 ELSE checked END)";
  static const std::string failures_now =
      "(CASE WHEN ?2 = 1 THEN (CASE WHEN ?4 = 1 THEN failures + 1 ELSE 0 END) ELSE failures END)";
  static const std::string sql =
      "UPDATE accounts SET checked = " + checked_now + ", " +
      "last_run = CASE WHEN ?2 = 1 THEN ?1 ELSE last_run END, " +
      "last_ending = CASE WHEN ?2 = 1 THEN ?12 ELSE last_ending END, " +
      "last_message = CASE WHEN ?2 = 1 THEN ?13 ELSE last_message END, " +
      "last_found = CASE WHEN ?2 = 1 THEN ?14 ELSE last_found END, " +
      "failures = " + failures_now + ", " +
      "photos = CASE WHEN ?5 = 1 THEN ?6 ELSE photos END, "
      "backlog_url = CASE WHEN ?7 = 1 THEN NULL WHEN ?7 = 2 THEN ?8 ELSE backlog_url END, "
      "backlog_page = CASE WHEN ?7 = 1 THEN NULL WHEN ?7 = 2 THEN ?9 ELSE backlog_page END, "
      "backlog_lines = CASE WHEN ?7 = 1 THEN NULL WHEN ?7 = 2 THEN ?10 ELSE backlog_lines END, "
      "due = " +
      DueText(checked_now, failures_now) + ", " +
      "lease_holder = CASE WHEN lease_holder = ?11 THEN NULL ELSE lease_holder END, "
      "lease_until = CASE WHEN lease_holder = ?11 THEN NULL ELSE lease_until END "
      "WHERE result_path = (SELECT result_path FROM runs WHERE id = ?1)";
  state_->Prepared(sql.c_str())
      .Bind(1, run)
      .Bind(2, std::int64_t{checked})
      .Bind(3, end.ended)
      .Bind(4, std::int64_t{end.check == RunEnd::Check::kFailed})
      .Bind(5, std::int64_t{end.photos.has_value()})
      .Bind(6, end.photos.value_or(0))
      .Bind(7, backlog)
      .Bind(8, end.backlog ? end.backlog->url : std::string())
      .Bind(9, std::int64_t{end.backlog ? end.backlog->page : 0})
      .Bind(10, end.backlog ? end.backlog->lines : 0)
      .Bind(11, end.holder)
      .Bind(12, end.ending)
      .Bind(13, end.message)
      .Bind(14, end.found)
      .Run();
}

void Library::NoteBacklog(std::string_view given_path, const Backlog& backlog) {
  const std::string result_path = state_->Stored(given_path);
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
  SqlStatement& query = state_->Prepared(
      "SELECT id, account, result_path, face, machine, started, ended, pages, addresses, found, "
      "ending, message FROM runs WHERE account = ?1 ORDER BY id DESC");
  query.Bind(1, name);
  std::vector<RunRecord> runs;
  while (query.Step()) {
    runs.push_back({query.Int(0), query.Text(1), state_->Resolved(query.Text(2)), query.Text(3),
                    query.Text(4), query.Int(5), query.OptionalInt(6),
                    static_cast<int>(query.Int(7)), query.Int(8), query.OptionalInt(9),
                    query.Text(10), query.Text(11)});
  }
  query.Reset();
  return runs;
}

std::vector<std::string> Library::NewAddresses(std::string_view name,
                                               std::optional<Seconds> since) {
  SqlStatement& query =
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
  SqlStatement& query = state_->Prepared(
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

namespace {

// A table as the copy takes it: its columns, which of them are whole numbers (the rest text).
struct CopiedTable {
  const char* name;
  std::vector<std::pair<const char*, bool>> columns;
};

const std::vector<CopiedTable>& CopiedTables() {
  static const std::vector<CopiedTable> tables = {
      {"accounts",
       {{"id", true},
        {"name", false},
        {"result_path", false},
        {"viewer", false},
        {"profile", false},
        {"cookies", false},
        {"photo_folder", false},
        {"period", true},
        {"added", true},
        {"checked", true},
        {"last_run", true},
        {"failures", true},
        {"photos", true},
        {"seen_run", true},
        {"backlog_url", false},
        {"backlog_page", true},
        {"backlog_lines", true},
        {"due", true},
        {"last_ending", false},
        {"last_message", false},
        {"last_found", true}}},
      {"runs",
       {{"id", true},
        {"account", false},
        {"result_path", false},
        {"face", false},
        {"started", true},
        {"ended", true},
        {"pages", true},
        {"addresses", true},
        {"found", true},
        {"ending", false},
        {"message", false},
        {"machine", false}}},
      {"run_addresses", {{"run", true}, {"addresses", false}}},
  };
  return tables;
}

}  // namespace

CopyCounts CopyLibrary(const std::string& from, const std::string& to) {
  Library source(from);
  Library target(to);
  SqlConnection& in = *source.state_->db;
  SqlConnection& out = *target.state_->db;
  Transaction transaction(out);
  {
    const auto held =
        out.Prepare("SELECT (SELECT count(*) FROM accounts) + (SELECT count(*) FROM runs)");
    if (held->Step() && held->Int(0) > 0) {
      throw ELibraryError(out.name() + " is not empty: the copy goes only into a new library");
    }
  }
  CopyCounts counts;
  for (const CopiedTable& table : CopiedTables()) {
    std::string names, places;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      names += (i ? ", " : "") + std::string(table.columns[i].first);
      places += (i ? ", ?" : "?") + std::to_string(i + 1);
    }
    const auto read = in.Prepare("SELECT " + names + " FROM " + table.name + " ORDER BY 1");
    const auto write = out.Prepare("INSERT INTO " + std::string(table.name) + " (" + names +
                                   ") VALUES (" + places + ")");
    std::int64_t rows = 0;
    while (read->Step()) {
      for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const int column = static_cast<int>(i);
        if (table.columns[i].second) {
          write->Bind(column + 1, read->OptionalInt(column));
        } else if (!read->OptionalInt(column)) {
          write->BindNull(column + 1);  // (a text column read as a number is null only then)
        } else {
          write->Bind(column + 1, read->TextView(column));
        }
      }
      write->Run();
      ++rows;
    }
    if (std::string_view(table.name) == "accounts") counts.accounts = rows;
    if (std::string_view(table.name) == "runs") counts.runs = rows;
  }
  if (out.kind() == SqlConnection::Kind::kPostgres) {
    // The ids copied were given, not drawn: the next ones drawn follow on from them.
    for (const char* table : {"accounts", "runs"}) {
      out.Execute((std::string("SELECT setval(pg_get_serial_sequence('") + table +
                   "', 'id'), COALESCE((SELECT MAX(id) FROM " + table + "), 0) + 1, false)")
                      .c_str());
    }
  }
  transaction.Commit();
  return counts;
}

std::string LibraryPath(const std::string& configured) {
  if (!configured.empty()) return configured;
  return JoinPath(PicvaultFolder(UserFolder::kData), "library.sqlite");
}

}  // namespace picvault
