#include "library/sql.h"

namespace picvault {

void SqlConnection::StartTransaction(bool immediate, bool /*batched*/) {
  Execute(kind() == Kind::kSqlite && immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

void SqlConnection::Begin(bool immediate, bool batched, bool marked) {
  if (depth_ == 0) {
    StartTransaction(immediate, batched);
    unmarked_ = !marked && Pipelined();
    part_undone_ = false;
  } else if (!unmarked_) {
    Execute("SAVEPOINT part");
  }
  ++depth_;
}

void SqlConnection::Commit() {
  try {
    if (depth_ == 1) {
      if (part_undone_) throw ELibraryError(name() + ": a part of a transaction was undone");
      FinishTransaction();
    } else if (!unmarked_) {
      Execute("RELEASE part");
    }
  } catch (...) {
    Rollback();
    throw;
  }
  --depth_;
}

void SqlConnection::Rollback() {
  if (depth_ > 1 && unmarked_) {
    part_undone_ = true;  // with no savepoint, the whole transaction is to be undone
  } else if (depth_ > 1) {
    // Undone alone; the transaction around it goes on.
    ExecuteQuietly("ROLLBACK TO part");
    ExecuteQuietly("RELEASE part");
  } else if (depth_ == 1) {
    // A failed statement may have ended the transaction already; nothing is left to undo then.
    AbandonTransaction();
  }
  if (depth_ > 0) --depth_;
}

bool IsPostgresUri(std::string_view text) {
  return text.starts_with("postgresql://") || text.starts_with("postgres://");
}

std::string WithoutPassword(std::string_view uri) {
  // scheme://[user[:password]@]host...: the password is what lies between the first ':' after
  // the scheme and the last '@' before the path.
  const auto scheme = uri.find("://");
  if (scheme == std::string_view::npos) return std::string(uri);
  const auto start = scheme + 3;
  const auto path = uri.find_first_of("/?", start);
  const auto authority =
      uri.substr(start, path == std::string_view::npos ? uri.npos : path - start);
  const auto at = authority.rfind('@');
  std::string shown(uri);
  if (at != std::string_view::npos) {
    const auto colon = authority.find(':');
    if (colon != std::string_view::npos && colon < at) {
      shown.replace(start + colon + 1, at - colon - 1, "****");
    }
  }
  // A password given as a parameter (?password=...) is hidden too.
  for (std::size_t at_param = shown.find("password="); at_param != std::string::npos;
       at_param = shown.find("password=", at_param + 1)) {
    if (at_param == 0 || (shown[at_param - 1] != '?' && shown[at_param - 1] != '&')) continue;
    const auto value = at_param + 9;
    const auto end = shown.find('&', value);
    shown.replace(value, (end == std::string::npos ? shown.size() : end) - value, "****");
  }
  return shown;
}

}  // namespace picvault
