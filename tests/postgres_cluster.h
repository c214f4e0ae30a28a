#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace picvault::testing {

// A PostgreSQL cluster of the test program's own (tests/postgres_cluster.sh: initdb into a
// temporary folder, on a Unix socket there, one role with a password), started at its first
// use and stopped as the program ends; never a server of the user's. Under Wine, one the Linux
// side started on a loopback port for the whole run (PICVAULT_TEST_POSTGRES: its URI).

// Why the PostgreSQL cases cannot run here (a build without libpq, no server installed, a
// cluster that would not start); nothing when they can.
std::optional<std::string> NoPostgres();
// A new, empty database in it: its URI, with the role's password.
std::string NewPostgresDatabase();
// The URI of database `name` in it, with `password` in place of the role's own when given.
std::string PostgresUri(std::string_view name, std::optional<std::string_view> password = {});
// Runs `sql` as the cluster's role on database `name` (whose URI PostgresUri gives); false
// when it failed.
bool PostgresRun(std::string_view name, const std::string& sql);
// Stops the server, and starts it again: a library's connection is lost meanwhile. Only where
// the cluster is the test program's own (not under Wine, where it is the Linux side's).
bool CanRestartPostgres();
void StopPostgres();
void StartPostgres();
// Stops the cluster, if there is one, and removes its folder: for a test program that ends
// without its static objects' clean-up (EndProcessNow), which would leave the server running.
void EndPostgres();

}  // namespace picvault::testing
