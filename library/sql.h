#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace picvault {

// What went wrong with the library, in one line that names it (its file, or its server and
// database).
class ELibraryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The connection to the library was lost while it was used (the server went away, the network
// did): what was being written is not in it, and may be tried again on a new connection.
class ELibraryLost : public ELibraryError {
 public:
  using ELibraryError::ELibraryError;
};

// A prepared statement of either store. Parameters are numbered from 1 (`?1` in its text);
// columns from 0. A failure throws ELibraryError in the user's terms.
class SqlStatement {
 public:
  virtual ~SqlStatement() = default;

  virtual SqlStatement& Bind(int index, std::int64_t value) = 0;
  virtual SqlStatement& Bind(int index, std::string_view text) = 0;
  virtual SqlStatement& BindNull(int index) = 0;
  SqlStatement& Bind(int index, std::optional<std::int64_t> value) {
    return value ? Bind(index, *value) : BindNull(index);
  }
  SqlStatement& Bind(int index, const char* text) { return Bind(index, std::string_view(text)); }
  SqlStatement& Bind(int index, const std::string& text) {
    return Bind(index, std::string_view(text));
  }
  // A row to read: true; the end: false. Reset() makes it ready to run again.
  virtual bool Step() = 0;
  // Runs it for what it changes, and makes it ready again. Inside a batch (Transaction's
  // `batched`), a store may send it on and answer for it when the batch ends.
  virtual void Run() {
    while (Step()) {
    }
    Reset();
  }
  virtual void Reset() = 0;

  virtual std::optional<std::int64_t> OptionalInt(int column) const = 0;
  std::int64_t Int(int column) const { return OptionalInt(column).value_or(0); }
  virtual std::string_view TextView(int column) const = 0;  // valid until the next step
  std::string Text(int column) const { return std::string(TextView(column)); }
};

// A connection to a library's store: one SQLite file, or one PostgreSQL database. The library's
// statements are written once, in the SQL both speak, with `?N` parameters.
class SqlConnection {
 public:
  enum class Kind { kSqlite, kPostgres };
  virtual ~SqlConnection() = default;

  virtual Kind kind() const = 0;
  // The library as messages name it: its file, or the URI with no password in it.
  virtual const std::string& name() const = 0;
  virtual void Execute(const char* sql) = 0;
  virtual std::unique_ptr<SqlStatement> Prepare(const std::string& sql) = 0;

  // Transactions, counted, so that one inside another is a part of it (a savepoint).
  // `immediate`: the write lock is taken at once (SQLite's; PostgreSQL locks rows as written).
  // `batched`: its statements may go to the store together, their failures said as late as its
  // commit (PostgreSQL's pipeline: one round trip for what needs no answer on the way).
  // `marked`: its parts have savepoints. In a batch sent together they may go without (they
  // cost a server two statements a part); a part undone then undoes the whole transaction, and
  // PartUndone() says so: the caller does it again, marked.
  void Begin(bool immediate, bool batched = false, bool marked = true);
  void Commit();
  void Rollback();  // never throws: what it cannot undo the store undoes as it ends
  int depth() const { return depth_; }
  bool PartUndone() const { return part_undone_; }

  // SQLite's write-ahead log: copied into the file (CopyLogIn), or left to another connection
  // that `grown` tells of its size after each commit. Nothing on PostgreSQL.
  virtual void CopyLogIn() {}
  virtual void OnLogGrown(std::function<void(int pages)> /*grown*/) {}

 protected:
  // Ends a transaction the store ended itself (a failed statement in SQLite rolls it back).
  virtual bool InTransaction() const = 0;
  virtual void ExecuteQuietly(const char* sql) = 0;  // for undoing: failures ignored
  // The outermost transaction's own steps, which a store may do its own way.
  virtual void StartTransaction(bool immediate, bool batched);
  // Whether the transaction begun goes to the store together (statements not answered one by
  // one).
  virtual bool Pipelined() const { return false; }
  virtual void FinishTransaction() { Execute("COMMIT"); }
  virtual void AbandonTransaction() {
    if (InTransaction()) ExecuteQuietly("ROLLBACK");
  }

 private:
  int depth_ = 0;
  bool unmarked_ = false;     // the parts of this transaction have no savepoints
  bool part_undone_ = false;  // one of them was undone, and with it the transaction
};

// One transaction, rolled back unless committed. Inside another, a part of it: committed with
// it, or undone alone.
class Transaction {
 public:
  explicit Transaction(SqlConnection& db, bool immediate = true, bool batched = false,
                       bool marked = true)
      : db_(db) {
    db_.Begin(immediate, batched, marked);
  }
  ~Transaction() {
    if (open_) db_.Rollback();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit() {
    open_ = false;
    db_.Commit();
  }

 private:
  SqlConnection& db_;
  bool open_ = true;
};

// A library given as a PostgreSQL connection URI (postgresql:// or postgres://), not a file.
bool IsPostgresUri(std::string_view text);
// The URI as it may be shown: a password in it is ****.
std::string WithoutPassword(std::string_view uri);

// Opens the library's store: a PostgreSQL URI, else a file (`create`: made when missing).
std::unique_ptr<SqlConnection> OpenStore(const std::string& where, bool create);
// A connection to the PostgreSQL database `uri` names; in a build without libpq, an
// ELibraryError saying so.
std::unique_ptr<SqlConnection> OpenPostgres(const std::string& uri);

}  // namespace picvault
