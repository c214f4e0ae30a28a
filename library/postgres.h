#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

#include "library/sql.h"

namespace picvault {

// libpq behind the store's interface: one connection to a PostgreSQL database, named by its
// URI (the password only through libpq's own means: the URI, the password file, PGPASSWORD),
// its statements prepared on the server with their first run and run with text parameters. A
// failure throws ELibraryError naming the server and the database, never the password; a connection
// that was lost throws ELibraryLost.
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

  // In a batched transaction, statements are sent without waiting for their answers (libpq's
  // pipeline mode) and answered together: when one needs its rows, and at the commit.
  bool Pipelined() const override { return pipelined_; }
  void Sent() { ++pending_; }
  // A statement's preparation sent; `prepared` is made false should its batch fail.
  void Sent(std::shared_ptr<bool> prepared);
  // The answers of what was sent, read; the last one's kept when `keep_last`. Throws the first
  // failure among them.
  PGresult* Collect(bool keep_last);

  // A name for a statement prepared on the server, never given before on this connection.
  std::string NextName();
  // Prepares `text` as `name` and runs it, in one round trip; throws unless it was prepared,
  // and gives the run's result, whatever its status.
  PGresult* PrepareAndRun(const std::string& name, const std::string& text, int parameters,
                          const char* const* values);

 protected:
  bool InTransaction() const override;
  void ExecuteQuietly(const char* sql) override;
  void StartTransaction(bool immediate, bool batched) override;
  void FinishTransaction() override;
  void AbandonTransaction() override;

 private:
  struct Finish {
    void operator()(PGconn* conn) const { PQfinish(conn); }
  };
  std::string name_;
  std::unique_ptr<PGconn, Finish> conn_;
  int statements_ = 0;  // names the next prepared statement
  bool pipelined_ = false;
  int pending_ = 0;  // statements sent in the pipeline and not yet answered
  std::vector<std::shared_ptr<bool>> unconfirmed_;  // preparations in it, not yet answered

  // The pipeline's answers read so far, `failed` or not: its preparations are then known.
  void Answered(bool failed);
  // Reads the answers up to the sync's.
  void AwaitSync();

  // Ends the pipeline: a sync, every answer read up to it; the first failure thrown when
  // `throwing`.
  void EndPipeline(bool throwing);
};

}  // namespace picvault
