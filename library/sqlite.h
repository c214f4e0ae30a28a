#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace picvault {

// What went wrong with the library, in one line that names its file.
class ELibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// SQLite's C API behind small handles: a connection and its prepared statements, each result
// code checked; a failure throws ELibraryError saying what the file is (damaged, not a
// database, busy) in the user's terms.
class Database {
 public:
  // Opens `path`; `create` makes the file when it is missing.
  Database(std::string path, bool create);
  const std::string& path() const { return path_; }
  sqlite3* get() const { return db_.get(); }

  void Execute(const char* sql);
  // Throws for a result code that is not `rc`'s expected success.
  [[noreturn]] void Fail(int rc, std::string_view doing) const;

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::string path_;
  std::unique_ptr<sqlite3, Close> db_;
};

class Statement {
 public:
  Statement(const Database& db, const char* sql);

  Statement& Bind(int index, std::int64_t value);
  Statement& Bind(int index, std::string_view text);
  Statement& Bind(int index, std::optional<std::int64_t> value);
  Statement& BindNull(int index);
  // A row to read: true; the end: false. Reset() makes it ready to run again.
  bool Step();
  void Run();  // steps through to the end
  void Reset();

  std::int64_t Int(int column) const;
  std::optional<std::int64_t> OptionalInt(int column) const;
  std::string Text(int column) const;
  std::string_view TextView(int column) const;  // valid until the next step

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };
  const Database* db_;
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

// One transaction, rolled back unless committed. Inside another, a part of it (a savepoint):
// committed with it, or undone alone.
class Transaction {
 public:
  // `immediate`: the write lock is taken at once (waiting for it as long as the busy time-out).
  explicit Transaction(Database& db, bool immediate = true);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();

 private:
  Database& db_;
  const bool nested_;
  bool open_ = true;
};

}  // namespace picvault
