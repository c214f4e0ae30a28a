#include "library/sqlite.h"

#include <utility>

namespace picvault {

namespace {

// How long a statement waits for another connection's write lock (the window, a timer's run and
// a user's command may all use the library) before it gives up.
constexpr int kBusyTimeoutMs = 10000;

}  // namespace

Database::Database(std::string path, bool create) : path_(std::move(path)) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  const int rc = sqlite3_open_v2(path_.c_str(), &db, flags, nullptr);
  db_.reset(db);  // closed on every path, also after a failed open
  if (rc != SQLITE_OK) Fail(rc, "open");
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
}

void Database::Execute(const char* sql) {
  const int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(rc, "change");
}

void Database::Fail(int rc, std::string_view doing) const {
  const std::string what = db_ ? sqlite3_errmsg(db_.get()) : sqlite3_errstr(rc);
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

Statement::Statement(const Database& db, const char* sql) : db_(&db) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  stmt_.reset(stmt);
  if (rc != SQLITE_OK) db.Fail(rc, "read");
}

Statement& Statement::Bind(int index, std::int64_t value) {
  if (const int rc = sqlite3_bind_int64(stmt_.get(), index, value); rc != SQLITE_OK) {
    db_->Fail(rc, "read");
  }
  return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
  if (const int rc = sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(),
                                         SQLITE_TRANSIENT, SQLITE_UTF8);
      rc != SQLITE_OK) {
    db_->Fail(rc, "read");
  }
  return *this;
}

Statement& Statement::Bind(int index, std::optional<std::int64_t> value) {
  return value ? Bind(index, *value) : BindNull(index);
}

Statement& Statement::BindNull(int index) {
  if (const int rc = sqlite3_bind_null(stmt_.get(), index); rc != SQLITE_OK) db_->Fail(rc, "read");
  return *this;
}

bool Statement::Step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The statement is ready to run again once the failure is said.
  sqlite3_reset(stmt_.get());
  db_->Fail(rc, sqlite3_stmt_readonly(stmt_.get()) ? "read" : "change");
}

void Statement::Run() {
  while (Step()) {
  }
  Reset();
}

void Statement::Reset() {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

std::int64_t Statement::Int(int column) const {
  return sqlite3_column_int64(stmt_.get(), column);
}

std::optional<std::int64_t> Statement::OptionalInt(int column) const {
  if (sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(stmt_.get(), column);
}

std::string Statement::Text(int column) const {
  return std::string(TextView(column));
}

std::string_view Statement::TextView(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column))};
}

Transaction::Transaction(Database& db, bool immediate)
    : db_(db), nested_(sqlite3_get_autocommit(db.get()) == 0) {
  db_.Execute(nested_ ? "SAVEPOINT part" : immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
  if (!open_) return;
  if (nested_) {
    // Undone alone; the transaction around it goes on.
    sqlite3_exec(db_.get(), "ROLLBACK TO part; RELEASE part", nullptr, nullptr, nullptr);
  } else if (!sqlite3_get_autocommit(db_.get())) {
    // A failed statement may have ended the transaction already; nothing is left to undo then.
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void Transaction::Commit() {
  db_.Execute(nested_ ? "RELEASE part" : "COMMIT");
  open_ = false;
}

}  // namespace picvault
