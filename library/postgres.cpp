#include "library/postgres.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <vector>

#include "library/socket_wait.h"

namespace picvault {

namespace {

struct Clear {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, Clear>;

// The first line of one of libpq's messages, which may run to several.
std::string FirstLine(const char* message) {
  std::string line = message != nullptr ? message : "";
  if (const auto end = line.find('\n'); end != std::string::npos) line.resize(end);
  // The server's severity words, wherever libpq put them in the line.
  for (const char* severity : {"ERROR:  ", "FATAL:  "}) {
    for (auto at = line.find(severity); at != std::string::npos; at = line.find(severity)) {
      line.erase(at, 8);
    }
  }
  return line.empty() ? "no reason given" : line;
}

// The library's statements with PostgreSQL's parameters: ?N is $N, outside quoted text.
std::string PostgresText(const std::string& sql, int& parameters) {
  std::string text;
  text.reserve(sql.size());
  parameters = 0;
  char quote = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '?' && i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9') {
      int n = 0;
      std::size_t j = i + 1;
      while (j < sql.size() && sql[j] >= '0' && sql[j] <= '9') n = n * 10 + (sql[j++] - '0');
      parameters = std::max(parameters, n);
      text += '$';
      text.append(sql, i + 1, j - i - 1);
      i = j - 1;
      continue;
    }
    text += c;
  }
  return text;
}

class PostgresStatement : public SqlStatement {
 public:
  // Prepared on the server with its first run, in the same round trip.
  PostgresStatement(PostgresConnection& db, const std::string& sql) : db_(&db) {
    text_ = PostgresText(sql, parameters_);
    values_.resize(static_cast<std::size_t>(parameters_));
    null_.assign(static_cast<std::size_t>(parameters_), true);
  }

  SqlStatement& Bind(int index, std::int64_t value) override {
    return Set(index, std::to_string(value));
  }
  SqlStatement& Bind(int index, std::string_view text) override {
    return Set(index, std::string(text));
  }
  SqlStatement& BindNull(int index) override {
    null_.at(static_cast<std::size_t>(index - 1)) = true;
    return *this;
  }
  using SqlStatement::Bind;

  void Run() override {
    if (!db_->Pipelined()) {
      SqlStatement::Run();
      return;
    }
    Send();  // answered with the batch
    Reset();
  }

  bool Step() override {
    if (!result_) {
      if (db_->Pipelined()) {
        Send();
        result_.reset(db_->Collect(true));
        rows_ = PQntuples(result_.get());
        row_ = -1;
        return ++row_ < rows_;
      }
      const std::vector<const char*> values = Values();
      Result result;
      if (*prepared_) {
        result.reset(PQexecPrepared(db_->get(), name_.c_str(), parameters_, values.data(), nullptr,
                                    nullptr, 0));
      } else {
        name_ = db_->NextName();
        result.reset(db_->PrepareAndRun(name_, text_, parameters_, values.data()));
        prepared_ = std::make_shared<bool>(true);
      }
      const auto status = PQresultStatus(result.get());
      if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        db_->Fail(result.release(), "change");
      }
      result_ = std::move(result);
      rows_ = PQntuples(result_.get());
      row_ = -1;
    }
    return ++row_ < rows_;
  }
  void Reset() override {
    result_.reset();
    null_.assign(null_.size(), true);
  }

  std::optional<std::int64_t> OptionalInt(int column) const override {
    if (PQgetisnull(result_.get(), row_, column)) return std::nullopt;
    const std::string_view text = TextView(column);
    if (text == "t") return 1;  // a truth value
    if (text == "f") return 0;
    std::int64_t value = 0;
    // A sum comes as a numeric; its whole part is what is counted.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
  }
  std::string_view TextView(int column) const override {
    return {PQgetvalue(result_.get(), row_, column),
            static_cast<std::size_t>(PQgetlength(result_.get(), row_, column))};
  }

 private:
  std::vector<const char*> Values() const {
    std::vector<const char*> values(values_.size());
    for (std::size_t i = 0; i < values_.size(); ++i) {
      values[i] = null_[i] ? nullptr : values_[i].c_str();
    }
    return values;
  }
  // In the pipeline: prepared first, when it is not yet; taken for prepared from then on
  // unless its batch fails (the connection then says it is not).
  void Send() {
    if (!*prepared_) {
      std::string name = db_->NextName();
      if (PQsendPrepare(db_->get(), name.c_str(), text_.c_str(), parameters_, nullptr) != 1) {
        db_->Fail(nullptr, "read");
      }
      name_ = std::move(name);
      prepared_ = std::make_shared<bool>(true);
      db_->Sent(prepared_);
    }
    const std::vector<const char*> values = Values();
    if (PQsendQueryPrepared(db_->get(), name_.c_str(), parameters_, values.data(), nullptr, nullptr,
                            0) != 1) {
      db_->Fail(nullptr, "change");
    }
    db_->Sent();
  }

  SqlStatement& Set(int index, std::string value) {
    const auto at = static_cast<std::size_t>(index - 1);
    values_.at(at) = std::move(value);
    null_[at] = false;
    return *this;
  }

  PostgresConnection* db_;
  std::string text_;
  int parameters_ = 0;
  // A name of its own each time it is prepared: one whose batch failed may or may not be on
  // the server.
  std::string name_;
  std::shared_ptr<bool> prepared_ = std::make_shared<bool>(false);
  std::vector<std::string> values_;
  std::vector<bool> null_;
  Result result_;
  int rows_ = 0;
  int row_ = -1;
};

// Whether a failure is of the connection (its SQL state's class 08, the server shutting down)
// rather than of what was asked.
bool Lost(const PGconn* conn, const char* state, std::string_view why) {
  if (PQstatus(conn) == CONNECTION_BAD) return true;
  const std::string_view s = state != nullptr ? state : "";
  if (s.starts_with("08") || s == "57P01" || s == "57P02" || s == "57P03") return true;
  // libpq's own words for a connection that went away under a statement, which carry no state.
  return s.empty() && (why.find("server closed the connection") != std::string_view::npos ||
                       why.find("no connection to the server") != std::string_view::npos ||
                       why.find("terminating connection") != std::string_view::npos);
}

}  // namespace

PostgresConnection::PostgresConnection(const std::string& uri) : name_(WithoutPassword(uri)) {
  // The encoding goes with the connection's first message rather than in a round trip after it.
  const char* const keys[] = {"dbname", "client_encoding", nullptr};
  const char* const values[] = {uri.c_str(), "UTF8", nullptr};
  conn_.reset(PQconnectdbParams(keys, values, 1));
  if (!conn_) throw ELibraryError("cannot reach the library at " + name_ + " (out of memory)");
  if (PQstatus(conn_.get()) != CONNECTION_OK) {
    const char* host = PQhost(conn_.get());
    const char* db = PQdb(conn_.get());
    throw ELibraryError("cannot reach the library " + std::string(db ? db : "") + " on " +
                        std::string(host && *host ? host : "localhost") + " (" +
                        FirstLine(PQerrorMessage(conn_.get())) + ")");
  }
  // Warnings about what already exists (a table made by another machine meanwhile) are no
  // news to anyone.
  PQsetNoticeProcessor(
      conn_.get(), [](void*, const char*) {}, nullptr);
}

void PostgresConnection::Execute(const char* sql) {
  if (pipelined_) {
    if (PQsendQueryParams(conn_.get(), sql, 0, nullptr, nullptr, nullptr, nullptr, 0) != 1) {
      Fail(nullptr, "change");
    }
    Sent();
    return;
  }
  Result result(PQexec(conn_.get(), sql));
  const auto status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(result.release(), "change");
}

void PostgresConnection::ExecuteQuietly(const char* sql) {
  if (pipelined_) {
    if (PQsendQueryParams(conn_.get(), sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1) Sent();
    return;
  }
  Result result(PQexec(conn_.get(), sql));
}

void PostgresConnection::StartTransaction(bool /*immediate*/, bool batched) {
  pipelined_ = batched && PQenterPipelineMode(conn_.get()) == 1;
  pending_ = 0;
  Execute("BEGIN");
}

void PostgresConnection::FinishTransaction() {
  Execute("COMMIT");
  if (pipelined_) EndPipeline(true);
}

void PostgresConnection::AbandonTransaction() {
  if (pipelined_) EndPipeline(false);
  if (InTransaction()) ExecuteQuietly("ROLLBACK");
}

PGresult* PostgresConnection::Collect(bool keep_last) {
  PGconn* conn = conn_.get();
  if (PQsendFlushRequest(conn) != 1 || PQflush(conn) != 0) Fail(nullptr, "change");
  Result kept, failed;
  for (int query = 0; query < pending_; ++query) {
    // A query's answers end with a null; a connection gone answers no more.
    while (PGresult* answer = PQgetResult(conn)) {
      Result result(answer);
      const auto status = PQresultStatus(answer);
      if (status == PGRES_FATAL_ERROR || status == PGRES_NONFATAL_ERROR) {
        if (!failed) failed = std::move(result);
      } else if (status == PGRES_PIPELINE_ABORTED) {
        // What came after a failure in the batch, not run.
      } else if (keep_last && query == pending_ - 1) {
        kept = std::move(result);
      }
    }
    if (PQstatus(conn) == CONNECTION_BAD) break;
  }
  pending_ = 0;
  const bool bad = PQstatus(conn) == CONNECTION_BAD;
  Answered(failed || bad);
  if (failed) Fail(failed.release(), "change");
  if (bad) Fail(nullptr, "change");
  return kept.release();
}

void PostgresConnection::EndPipeline(bool throwing) {
  PGconn* conn = conn_.get();
  pipelined_ = false;  // whatever follows, the batch is over
  std::exception_ptr failure;
  if (PQpipelineSync(conn) == 1) {
    try {
      Collect(false);
    } catch (...) {
      failure = std::current_exception();
    }
    AwaitSync();
  } else {
    Answered(true);
    try {
      Fail(nullptr, "change");
    } catch (...) {
      failure = std::current_exception();
    }
  }
  PQexitPipelineMode(conn);
  pending_ = 0;
  if (failure && throwing) std::rethrow_exception(failure);
}

void PostgresConnection::AwaitSync() {
  PGconn* conn = conn_.get();
  for (;;) {
    PGresult* answer = PQgetResult(conn);
    if (answer == nullptr) {
      // libpq does not wait for the sync's answer itself: wait for the socket, not in a loop
      // that spins.
      if (PQstatus(conn) == CONNECTION_BAD) return;
      WaitToRead(PQsocket(conn), 1000);
      if (PQconsumeInput(conn) != 1) return;
      continue;
    }
    const Result result(answer);
    if (PQresultStatus(answer) == PGRES_PIPELINE_SYNC) return;
  }
}

bool PostgresConnection::InTransaction() const {
  return PQtransactionStatus(conn_.get()) != PQTRANS_IDLE;
}

std::unique_ptr<SqlStatement> PostgresConnection::Prepare(const std::string& sql) {
  return std::make_unique<PostgresStatement>(*this, sql);
}

std::string PostgresConnection::NextName() {
  std::string name = "s";
  name += std::to_string(++statements_);
  return name;
}

void PostgresConnection::Sent(std::shared_ptr<bool> prepared) {
  Sent();
  unconfirmed_.push_back(std::move(prepared));
}

void PostgresConnection::Answered(bool failed) {
  // After a failure the server skips the rest of the batch, preparations too.
  if (failed) {
    for (const auto& prepared : unconfirmed_) *prepared = false;
  }
  unconfirmed_.clear();
}

PGresult* PostgresConnection::PrepareAndRun(const std::string& name, const std::string& text,
                                            int parameters, const char* const* values) {
  PGconn* conn = conn_.get();
  if (PQenterPipelineMode(conn) != 1) {
    Result prepared(PQprepare(conn, name.c_str(), text.c_str(), parameters, nullptr));
    if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) Fail(prepared.release(), "read");
    return PQexecPrepared(conn, name.c_str(), parameters, values, nullptr, nullptr, 0);
  }
  // The preparation, the run and a sync sent together; their answers, each ending with a null,
  // then the sync's.
  const bool sent =
      PQsendPrepare(conn, name.c_str(), text.c_str(), parameters, nullptr) == 1 &&
      PQsendQueryPrepared(conn, name.c_str(), parameters, values, nullptr, nullptr, 0) == 1 &&
      PQpipelineSync(conn) == 1;
  Result prepared, ran;
  if (sent) {
    for (Result* answer : {&prepared, &ran}) {
      while (PGresult* next = PQgetResult(conn)) {
        Result result(next);
        if (!*answer) *answer = std::move(result);
      }
      if (PQstatus(conn) == CONNECTION_BAD) break;
    }
    AwaitSync();
  }
  PQexitPipelineMode(conn);
  if (!sent) Fail(nullptr, "read");
  if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) Fail(prepared.release(), "read");
  return ran.release();  // its status the caller's to read
}

std::unique_ptr<SqlConnection> OpenPostgres(const std::string& uri) {
  return std::make_unique<PostgresConnection>(uri);
}

void PostgresConnection::Fail(PGresult* failed, const char* doing) const {
  const Result result(failed);
  const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
  const std::string why =
      FirstLine(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn_.get()));
  if (Lost(conn_.get(), state, why)) {
    throw ELibraryLost("lost the connection to the library " + name_ + " (" + why + ")");
  }
  throw ELibraryError(name_ + ": cannot " + doing + " it (" + why + ")");
}

}  // namespace picvault
