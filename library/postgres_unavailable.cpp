#include "library/sql.h"

namespace picvault {

// A build without libpq (Windows' for now) keeps its library in a file.
std::unique_ptr<SqlConnection> OpenPostgres(const std::string& uri) {
  throw ELibraryError(WithoutPassword(uri) +
                      ": this Picvault was built without PostgreSQL; its library is a file");
}

}  // namespace picvault
