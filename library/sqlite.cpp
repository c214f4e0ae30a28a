/*
 * Carries out the store's connection and statements on SQLite's C API. Statements without
 * parameters go through Run, which keeps short ones prepared, while Prepare gives out a statement
 * object for text with parameters or rows to read. Failures met in Execute, Bind, Step or
 * preparing go to Fail, which words them as an ELibraryError; ExecuteQuietly drops them, as an
 * undo must not throw. A statement keeps a bare pointer to its connection for those messages, so
 * the connection has to outlive it.
 */
#include "library/sqlite.h"

#include <algorithm>
#include <utility>

namespace picvault {

namespace {

// How long a statement waits for another connection's write lock (the window, a timer's run and
// a user's command may all use the library) before it gives up.
constexpr int kBusyTimeoutMs = 10000;

// The statements a connection keeps prepared: at most this many, of at most this length.
constexpr std::size_t kMostKept = 16;
// Counted in bytes: a text of 64 is still kept, one of 65 is not.
constexpr std::size_t kKeptLength = 64;

class SqliteStatement : public SqlStatement {
 public:
  SqliteStatement(const SqliteConnection& db, const std::string& sql);

  SqlStatement& Bind(int index, std::int64_t value) override;
  SqlStatement& Bind(int index, std::string_view text) override;
  SqlStatement& BindNull(int index) override;
  using SqlStatement::Bind;
  bool Step() override;
  void Reset() override;
  std::optional<std::int64_t> OptionalInt(int column) const override;
  std::string_view TextView(int column) const override;

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };
  const SqliteConnection* db_;
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

}  // namespace

SqliteConnection::SqliteConnection(std::string path, bool create) : path_(std::move(path)) {
  sqlite3* db = nullptr;
  // NOMUTEX leaves out SQLite's own lock on the connection, so two threads must not use one
  // connection at the same time. Without `create`, a missing file is an error and not a new, empty
  // library.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  const int rc = sqlite3_open_v2(path_.c_str(), &db, flags, nullptr);
  db_.reset(db);  // closed on every path, also after a failed open
  // Thrown from the constructor, so the class's destructor does not run; db_ is a finished member
  // by now and still closes the handle.
  if (rc != SQLITE_OK) Fail(rc, "open");
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
}

// Looks a kept statement up by its exact text, so the same command in other spacing is another
// entry. Rows are stepped over unread.
int SqliteConnection::Run(const char* sql) {
  const std::string_view text(sql);
  const auto kept = std::find_if(kept_.begin(), kept_.end(),
                                 [&](const auto& statement) { return statement.first == text; });
  sqlite3_stmt* stmt = kept != kept_.end() ? kept->second.get() : nullptr;
  if (stmt == nullptr) {
    // Scripts (the schema's steps) and long statements go as they are, and any once the room
    // for kept ones is full.
    if (text.size() > kKeptLength || text.find(';') != text.npos || kept_.size() >= kMostKept) {
      // Runs each statement of a script in turn up to the first failure; a prepare would compile
      // the first one alone.
      return sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr);
    }
    const int rc = sqlite3_prepare_v3(db_.get(), sql, static_cast<int>(text.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    // SQLite answers OK with no statement for a text of blanks or comments; there is nothing to
    // step or keep then.
    if (rc != SQLITE_OK || stmt == nullptr) return rc;
    kept_.emplace_back(std::string(text), std::unique_ptr<sqlite3_stmt, Finalize>(stmt));
  }
  int rc = SQLITE_ROW;
  while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
  // Reset at once, failed or not: a statement left running would hold its transaction open.
  const int reset = sqlite3_reset(stmt);
  // A finished run gives the reset's code, SQLITE_OK when all went well, so callers have one value
  // to test; a failed step gives its own code.
  return rc == SQLITE_DONE ? reset : rc;
}

void SqliteConnection::Execute(const char* sql) {
  const int rc = Run(sql);
  if (rc != SQLITE_OK) Fail(rc, "change");
}

void SqliteConnection::ExecuteQuietly(const char* sql) {
  Run(sql);
}

// Autocommit is off between BEGIN and the transaction's end, and SQLite turns it on again when an
// error makes it roll back by itself. AbandonTransaction relies on this to send no second
// ROLLBACK.
bool SqliteConnection::InTransaction() const {
  return sqlite3_get_autocommit(db_.get()) == 0;
}

std::unique_ptr<SqlStatement> SqliteConnection::Prepare(const std::string& sql) {
  return std::make_unique<SqliteStatement>(*this, sql);
}

// PASSIVE copies what it can without waiting for readers or writers; the rest stays in the log for
// a later call.
void SqliteConnection::CopyLogIn() {
  Execute("PRAGMA wal_checkpoint(PASSIVE)");
}

void SqliteConnection::OnLogGrown(std::function<void(int pages)> grown) {
  log_grown_ = std::move(grown);
  // SQLite's automatic checkpoint uses this same hook, so setting it turns that off: from here on
  // the log is copied in by a CopyLogIn. The hook holds `this`, so the connection must stay at its
  // address.
  sqlite3_wal_hook(
      db_.get(),
      [](void* self, sqlite3*, const char*, int pages) {
        static_cast<SqliteConnection*>(self)->log_grown_(pages);
        return SQLITE_OK;
      },
      this);
}

void SqliteConnection::Fail(int rc, std::string_view doing) const {
  const std::string what = db_ ? sqlite3_errmsg(db_.get()) : sqlite3_errstr(rc);
  // Extended codes carry the detail above the low byte: 517, a busy snapshot, is 0x205, and masked
  // gives 5, SQLITE_BUSY.
  switch (rc & 0xFF) {
    case SQLITE_NOTADB:
      throw ELibraryError(path_ + " is not a Picvault library (not a database)");
    case SQLITE_CORRUPT:
      throw ELibraryError(path_ + " is damaged (" + what + ")");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      throw ELibraryError(path_ + " is kept busy by another program (" + what + ")");
    case SQLITE_CANTOPEN:
      throw ELibraryError("cannot open " + path_ + " (" + what + ")");
    case SQLITE_READONLY:
      throw ELibraryError(path_ + " cannot be written (" + what + ")");
    case SQLITE_FULL:
      throw ELibraryError(path_ + ": the disk is full");
    default:
      throw ELibraryError(path_ + ": cannot " + std::string(doing) + " it (" + what + ")");
  }
}

SqliteStatement::SqliteStatement(const SqliteConnection& db, const std::string& sql) : db_(&db) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db.get(), sql.c_str(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  stmt_.reset(stmt);
  if (rc != SQLITE_OK) db.Fail(rc, "read");
}

// A parameter number the text lacks, or a statement stepped and not yet reset, is refused by
// SQLite and throws here.
SqlStatement& SqliteStatement::Bind(int index, std::int64_t value) {
  if (const int rc = sqlite3_bind_int64(stmt_.get(), index, value); rc != SQLITE_OK) {
    db_->Fail(rc, "read");
  }
  return *this;
}

SqlStatement& SqliteStatement::Bind(int index, std::string_view text) {
  // TRANSIENT has SQLite copy the text at once, so the caller's string may go before the statement
  // runs.
  if (const int rc = sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(),
                                         SQLITE_TRANSIENT, SQLITE_UTF8);
      rc != SQLITE_OK) {
    db_->Fail(rc, "read");
  }
  return *this;
}

SqlStatement& SqliteStatement::BindNull(int index) {
  if (const int rc = sqlite3_bind_null(stmt_.get(), index); rc != SQLITE_OK) db_->Fail(rc, "read");
  return *this;
}

bool SqliteStatement::Step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The statement is ready to run again once the failure is said.
  sqlite3_reset(stmt_.get());
  // The reset above reports the failed step's error again, so Fail still finds the right message
  // on the connection.
  db_->Fail(rc, sqlite3_stmt_readonly(stmt_.get()) ? "read" : "change");
}

void SqliteStatement::Reset() {
  sqlite3_reset(stmt_.get());
  // A reset alone keeps the bound values; cleared, a parameter not bound for the next run is NULL
  // and not the last run's value.
  sqlite3_clear_bindings(stmt_.get());
}

std::optional<std::int64_t> SqliteStatement::OptionalInt(int column) const {
  // Asked first, because SQLite reads NULL as the integer 0 and the two could not be told apart
  // afterwards.
  if (sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(stmt_.get(), column);
}

std::string_view SqliteStatement::TextView(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
  if (text == nullptr) return {};
  // The length is asked after the text: sqlite3_column_text may convert the value to UTF-8, and
  // the bytes counted must be those of the converted text.
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column))};
}

}  // namespace picvault
