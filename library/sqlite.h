#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/sql.h"

namespace picvault {

// SQLite's C API behind the store's interface: a connection (WAL, a busy time-out) and its
// prepared statements, each result code checked; a failure throws ELibraryError saying what
// the file is (damaged, not a database, busy) in the user's terms.
class SqliteConnection : public SqlConnection {
 public:
  // Opens `path`; `create` makes the file when it is missing.
  SqliteConnection(std::string path, bool create);

  Kind kind() const override { return Kind::kSqlite; }
  const std::string& name() const override { return path_; }
  void Execute(const char* sql) override;
  std::unique_ptr<SqlStatement> Prepare(const std::string& sql) override;
  void CopyLogIn() override;
  void OnLogGrown(std::function<void(int pages)> grown) override;

  sqlite3* get() const { return db_.get(); }
  // Throws for a result code that is not `rc`'s expected success.
  [[noreturn]] void Fail(int rc, std::string_view doing) const;

 protected:
  bool InTransaction() const override;
  void ExecuteQuietly(const char* sql) override;

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  struct Finalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };
  // Runs `sql`, returning SQLite's result code.
  int Run(const char* sql);

  std::string path_;
  std::unique_ptr<sqlite3, Close> db_;
  std::function<void(int)> log_grown_;
  // The short statements run again and again (a transaction's begin and end, each part's
  // savepoint), kept prepared: parsed anew each time, they cost several times what running
  // them does. After the connection: finalized before it closes.
  std::vector<std::pair<std::string, std::unique_ptr<sqlite3_stmt, Finalize>>> kept_;
};

}  // namespace picvault
