#include "tests/postgres_cluster.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "tests/test_support.h"

#if defined(PICVAULT_TEST_POSTGRES)
#include <libpq-fe.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "store/system.h"
#endif

namespace picvault::testing {

#if defined(PICVAULT_TEST_POSTGRES)

namespace {

#if defined(_WIN32)
// Under Wine the cluster is the Linux side's (scripts/windows_test.sh starts one on a loopback
// port), given by its URI; its databases are shared by every test program, so each names its
// own after its process.
struct Cluster {
  std::string uri;
  std::string failed;
  int databases = 0;
  Cluster() {
    if (const auto given = EnvironmentValue("PICVAULT_TEST_POSTGRES"); given && !given->empty()) {
      uri = *given;
    } else {
      failed =
          "no PostgreSQL cluster given (PICVAULT_TEST_POSTGRES: scripts/windows_test.sh starts "
          "one)";
    }
  }
  bool Script(const char*) const { return false; }  // not this side's to stop or start
  std::string Prefix() const { return "w" + std::to_string(ProcessId()) + "_"; }
};
#else
const char* const kScript = PICVAULT_SOURCE_DIR "/tests/postgres_cluster.sh";

struct Cluster {
  TempFolder folder;
  std::string dir = (folder.path() / "cluster").string();
  std::string uri;     // to the database "postgres"
  std::string failed;  // why it did not start
  pid_t owner = getpid();
  int databases = 0;

  Cluster() {
    if (!Script("start")) {
      failed =
          "the tests' PostgreSQL cluster did not start (" + dir + "; tests/postgres_cluster.sh)";
      folder.Keep();
      return;
    }
    uri = ReadFile(dir + "/uri");
    while (!uri.empty() && (uri.back() == '\n' || uri.back() == '\r')) uri.pop_back();
  }
  ~Cluster() {
    // A child a death test forked leaves the cluster to the program that started it.
    if (getpid() == owner) Script("stop");
  }
  bool Script(const char* what) const {
    const std::string command = std::string(kScript) + " " + what + " '" + dir + "'";
    return std::system(command.c_str()) == 0;
  }
  std::string Prefix() const { return ""; }
};
#endif

std::mutex mutex;

// Made at its first use; stopped with the program's static objects, or by EndPostgres.
std::unique_ptr<Cluster>& Held() {
  static std::unique_ptr<Cluster> cluster;
  return cluster;
}

Cluster& TheCluster() {
  std::unique_ptr<Cluster>& cluster = Held();
  if (!cluster) cluster = std::make_unique<Cluster>();
  return *cluster;
}

}  // namespace

std::optional<std::string> NoPostgres() {
  std::lock_guard lock(mutex);
#if !defined(_WIN32)
  if (std::system("ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1") != 0) {
    return "no PostgreSQL server on this machine (Debian's postgresql)";
  }
#endif
  const Cluster& cluster = TheCluster();
  if (!cluster.failed.empty()) return cluster.failed;
  return std::nullopt;
}

std::string PostgresUri(std::string_view name, std::optional<std::string_view> password) {
  std::string uri;
  {
    std::lock_guard lock(mutex);
    uri = TheCluster().uri;
  }
  // .../postgres?host=... on a socket, .../postgres on a port.
  const auto db = uri.rfind("/postgres");
  uri.replace(db + 1, 8, name);
  if (password) {
    const auto start = uri.find("://") + 3;
    const auto colon = uri.find(':', start);
    const auto at = uri.find('@', start);
    uri.replace(colon + 1, at - colon - 1, *password);
  }
  return uri;
}

bool PostgresRun(std::string_view name, const std::string& sql) {
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(PostgresUri(name).c_str()),
                                                    &PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK) return false;
  std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn.get(), sql.c_str()), &PQclear);
  const auto status = PQresultStatus(result.get());
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

std::string NewPostgresDatabase() {
  std::string name;
  {
    std::lock_guard lock(mutex);
    name = TheCluster().Prefix() + "library" + std::to_string(++TheCluster().databases);
  }
  if (!PostgresRun("postgres", "CREATE DATABASE " + name)) {
    throw std::runtime_error("cannot make database " + name + " in the tests' cluster");
  }
  return PostgresUri(name);
}

bool CanRestartPostgres() {
#if defined(_WIN32)
  return false;
#else
  return true;
#endif
}

void StopPostgres() {
  std::lock_guard lock(mutex);
  TheCluster().Script("stop");
}

void StartPostgres() {
  std::lock_guard lock(mutex);
  TheCluster().Script("start");
}

void EndPostgres() {
  std::lock_guard lock(mutex);
  Held().reset();
}

#else

bool CanRestartPostgres() {
  return false;
}

std::optional<std::string> NoPostgres() {
  return "this build has no PostgreSQL (libpq)";
}
std::string NewPostgresDatabase() {
  return {};
}
std::string PostgresUri(std::string_view, std::optional<std::string_view>) {
  return {};
}
bool PostgresRun(std::string_view, const std::string&) {
  return false;
}
void StopPostgres() {}
void StartPostgres() {}
void EndPostgres() {}

#endif

}  // namespace picvault::testing
