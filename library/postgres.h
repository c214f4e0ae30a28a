#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>

#include "library/sql.h"

namespace picvault {

// libpq behind the store's interface: one connection to a PostgreSQL database, named by its
// URI (the password only through libpq's own means: the URI, the password file, PGPASSWORD),
// its statements prepared once on the server and run with text parameters. A failure throws
// ELibraryError naming the server and the database, never the password; a connection that was
// lost throws ELibraryLost.
class PostgresConnection : public SqlConnection {
 public:
  explicit PostgresConnection(const std::string& uri);

  Kind kind() const override { return Kind::kPostgres; }
  const std::string& name() const override { return name_; }
  void Execute(const char* sql) override;
  std::unique_ptr<SqlStatement> Prepare(const std::string& sql) override;

  PGconn* get() const { return conn_.get(); }
  // Throws for a failed result (taking it), saying what was being done.
  [[noreturn]] void Fail(PGresult* result, const char* doing) const;

 protected:
  bool InTransaction() const override;
  void ExecuteQuietly(const char* sql) override;

 private:
  struct Finish {
    void operator()(PGconn* conn) const { PQfinish(conn); }
  };
  std::string name_;
  std::unique_ptr<PGconn, Finish> conn_;
  int statements_ = 0;  // names the next prepared statement
};

}  // namespace picvault
