// The library on each of its stores (a SQLite file, a PostgreSQL database of the tests' own
// cluster): its schema and the migration from the first version, what it refuses and never
// writes, two processes at once; when a followed account is due, its back-off, and what it
// found new since when.

#include <gtest/gtest.h>
#include <sqlite3.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "follow/checks.h"
#include "library/library.h"
#include "store/system.h"
#include "tests/postgres_cluster.h"
#include "tests/test_support.h"

namespace picvault {
namespace {

using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

FollowRequest Request(const std::string& name, const std::string& folder, Seconds period = 86400) {
  FollowRequest request;
  request.name = name;
  request.result_path = folder + name + ".txt";
  request.period = period;
  return request;
}

// A run of `name`'s result file that ended at `ended` having found `found` new.
// The store a case runs on, and a new library in it for each call.
enum class Store { kSqlite, kPostgres };

class LibraryStore : public ::testing::TestWithParam<Store> {
 protected:
  void SetUp() override {
    if (GetParam() == Store::kPostgres) {
      if (const auto why = testing::NoPostgres()) GTEST_SKIP() << *why;
    }
  }
  std::string NewLibrary() {
    if (GetParam() == Store::kPostgres) return testing::NewPostgresDatabase();
    return folder_.slash() + "deep" + std::to_string(++made_) + "/er/library.sqlite";
  }
  // Runs `sql` on the library at `where`, as another program would.
  static void Run(const std::string& where, const std::string& sql) {
    OpenStore(where, false)->Execute(sql.c_str());
  }
  TempFolder folder_;
  int made_ = 0;
};

INSTANTIATE_TEST_SUITE_P(, LibraryStore, ::testing::Values(Store::kSqlite, Store::kPostgres),
                         [](const auto& info) {
                           return info.param == Store::kSqlite ? "SQLite" : "PostgreSQL";
                         });

std::int64_t RecordRun(Library& library, const std::string& name, const std::string& folder,
                       Seconds ended, std::vector<std::string> found, bool check = true) {
  const std::int64_t run = library.BeginRun(name, folder + name + ".txt", kCliFace, ended - 1);
  RunEnd end;
  end.ended = ended;
  end.pages = 1;
  end.addresses = static_cast<std::int64_t>(found.size());
  end.found = static_cast<std::int64_t>(found.size());
  end.ending = "saved";
  end.new_addresses = std::move(found);
  end.check = check ? RunEnd::Check::kSucceeded : RunEnd::Check::kNone;
  library.EndRun(run, end);
  return run;
}

TEST_P(LibraryStore, MadeNewAndMigratedFromTheFirstVersion) {
  {
    Library library(NewLibrary());  // a file's folder is made too
    EXPECT_EQ(library.SchemaVersion(), Library::kSchemaVersion);
  }
  // A library as the first version left it: a followed account and two of its runs.
  const std::string old = NewLibrary();
  const std::string file = folder_.slash() + "bob.txt";
  {
    ASSERT_EQ(Library(old, 1).SchemaVersion(), 1);
    Run(old, "INSERT INTO accounts (name, result_path, period, added) VALUES ('bob', '" + file +
                 "', 86400, 50)");
    Run(old,
        "INSERT INTO runs (account, result_path, face, started, ended, pages, addresses, found, "
        "ending) VALUES ('bob', '" +
            file + "', 'cli', 100, 110, 3, 30, 30, 'complete'), ('bob', '" + file +
            "', 'window', 200, 205, 1, 10, NULL, 'complete')");
  }
  Library library(old);
  EXPECT_EQ(library.SchemaVersion(), Library::kSchemaVersion);
  const auto bob = library.FindFollowed("bob");
  ASSERT_TRUE(bob.has_value());
  EXPECT_EQ(bob->checked, 205);        // its last run's end, as the first version kept none
  EXPECT_EQ(bob->ending, "complete");  // and how it ended, kept with the account since
  EXPECT_FALSE(bob->found.has_value());
  EXPECT_EQ(bob->unseen, 0);  // nothing the user had not looked at
  EXPECT_EQ(bob->NextCheck(), 205 + 86400);
  EXPECT_EQ(library.CountClaimable(205 + 86399), 0);  // and claimed by that
  EXPECT_EQ(library.CountClaimable(205 + 86400), 1);
  const auto runs = library.History("bob");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].face, "window");
  EXPECT_EQ(runs[1].found, 30);
  // Runs recorded after the migration follow on from those before it.
  EXPECT_GT(library.BeginRun("bob", file, kCliFace, 300), runs[0].id);
}

// What is not a library this Picvault reads is refused, with one line naming the file, and
// left byte for byte as it was.
TEST(Library, RefusesWhatItCannotReadAndWritesNothing) {
  TempFolder folder;
  const std::string damaged = folder.slash() + "damaged.sqlite";
  {
    Library library(damaged);
    for (int i = 0; i < 400; ++i) library.Follow(Request("a" + std::to_string(i), "/r/"), 0);
  }
  std::string bytes = ReadFile(damaged);
  ASSERT_GT(bytes.size(), 16384u);
  for (std::size_t i = 4096; i < bytes.size(); i += 4096) bytes.replace(i, 16, 16, '\x5A');
  WriteFile(damaged, bytes);

  const std::string foreign = folder.slash() + "foreign.sqlite";
  const std::string newer = folder.slash() + "newer.sqlite";
  for (const auto& [path, sql] :
       {std::pair{foreign, "CREATE TABLE songs (title TEXT)"},
        std::pair{newer,
                  "PRAGMA application_id = 1347832916; PRAGMA user_version = 99; "
                  "CREATE TABLE later (x)"}}) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string text = folder.slash() + "notes.txt";
  WriteFile(text, "these are notes, not a database of any kind, and they go on a while.\n");

  struct Row {
    std::string path;
    std::string said;
  };
  const Row rows[] = {
      {text, " is not a Picvault library (not a database)"},
      {foreign, " is not a Picvault library (another program's database)"},
      {newer, " comes from a newer Picvault (its library version 99; this one reads up to " +
                  std::to_string(Library::kSchemaVersion) + ")"},
      {damaged, " is damaged"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const std::string before = ReadFile(row.path);
    try {
      Library library(row.path);
      library.Following();
      ADD_FAILURE() << "opened";
    } catch (const ELibraryError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, row.path.size() + row.said.size()),
                row.path + row.said);
    }
    EXPECT_EQ(ReadFile(row.path), before);
  }
}

// A PostgreSQL library that cannot be reached, or is not one this Picvault reads, is refused in
// one line naming the server and the database, never a password, and nothing is written.
TEST(PostgresLibrary, RefusesWhatItCannotReachOrReadAndWritesNothing) {
  if (const auto why = testing::NoPostgres()) GTEST_SKIP() << *why;
  const std::string foreign = testing::NewPostgresDatabase();
  const std::string newer = testing::NewPostgresDatabase();
  OpenStore(foreign, false)->Execute("CREATE TABLE songs (title TEXT)");
  OpenStore(newer, false)
      ->Execute(
          "CREATE TABLE picvault_library (application TEXT, version INTEGER); "
          "INSERT INTO picvault_library VALUES ('Picvault', 99)");
  const std::string password = foreign.substr(foreign.find(':', 13) + 1, 24);
  struct Row {
    std::string uri;
    std::string said;  // the message's start, the URI shown as WithoutPassword shows it
  };
  const Row rows[] = {
      {foreign, WithoutPassword(foreign) + " is not a Picvault library (another program's tables)"},
      {newer, WithoutPassword(newer) +
                  " comes from a newer Picvault (its library version 99; this one reads up to " +
                  std::to_string(Library::kSchemaVersion) + ")"},
      {testing::PostgresUri("library1", "not-the-password"),
       "cannot reach the library library1 on "},
      {testing::PostgresUri("nothing_here"), "cannot reach the library nothing_here on "},
      {"postgresql://picvault_test:" + password + "@127.0.0.1:1/far",
       "cannot reach the library far on 127.0.0.1 ("},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.said);
    try {
      Library library(row.uri);
      ADD_FAILURE() << "opened";
    } catch (const ELibraryError& e) {
      const std::string said = e.what();
      EXPECT_EQ(said.substr(0, row.said.size()), row.said);
      EXPECT_EQ(said.find('\n'), std::string::npos) << said;
      EXPECT_EQ(said.find(password), std::string::npos) << said;
      EXPECT_EQ(said.find("not-the-password"), std::string::npos) << said;
    }
  }
  const auto store = OpenStore(foreign, false);
  const auto tables = store->Prepare(
      "SELECT string_agg(table_name, ',') FROM information_schema.tables WHERE table_schema = "
      "current_schema()");
  ASSERT_TRUE(tables->Step());
  EXPECT_EQ(tables->Text(0), "songs");

  for (const auto& [uri, shown] : std::vector<std::pair<std::string, std::string>>{
           {"postgresql://ann:s3cret@db.example:5432/lib",
            "postgresql://ann:****@db.example:5432/lib"},
           {"postgres://ann@db/lib?password=s3cret&sslmode=require",
            "postgres://ann@db/lib?password=****&sslmode=require"},
           {"postgresql:///lib?host=/run/pg", "postgresql:///lib?host=/run/pg"},
           {"postgresql://ann:p@ss@[::1]/lib", "postgresql://ann:****@[::1]/lib"}}) {
    EXPECT_EQ(WithoutPassword(uri), shown);
  }
}

// Two processes recording at once: every run of both is there, none is lost to the other's
// lock.
TEST_P(LibraryStore, TwoProcessesAtOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "fork: on Windows two picvault-cli processes record at once in "
                  "FollowTest.TwoUpdatesAtOnce";
#else
  const std::string path = NewLibrary();
  const TempFolder& folder = folder_;
  Library(path).Follow(Request("bob", folder.slash()), 0);
  std::vector<pid_t> children;
  for (int child = 0; child < 2; ++child) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      try {
        Library library(path);
        for (int i = 0; i < 150; ++i) {
          RecordRun(library, child == 0 ? "bob" : "carol", folder.slash(), 1000 + i,
                    {"http://v/" + std::to_string(child) + "/" + std::to_string(i)});
        }
      } catch (const std::exception&) {
        status = 1;
      }
      _exit(status);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Library library(path);
  EXPECT_EQ(library.History("bob").size(), 150u);
  EXPECT_EQ(library.History("carol").size(), 150u);
  EXPECT_EQ(library.FindFollowed("bob")->unseen, 150);
#endif
}

TEST(Following, DueAndBackOff) {
  struct Row {
    const char* name;
    Seconds period;
    std::optional<Seconds> checked;
    int failures;
    Seconds due;
  };
  constexpr Seconds kDay = 86400;
  const Row rows[] = {
      {"never checked: at once", kDay, std::nullopt, 0, 50},
      {"a period after its check", kDay, 1000, 0, 1000 + kDay},
      {"doubled after a failure", kDay, 1000, 1, 1000 + 2 * kDay},
      {"and again", kDay, 1000, 2, 1000 + 4 * kDay},
      {"up to a week", kDay, 1000, 3, 1000 + 7 * kDay},
      {"however many", kDay, 1000, 40, 1000 + 7 * kDay},
      {"half an hour doubled thrice", 1800, 1000, 3, 1000 + 4 * 3600},
      {"a period longer than a week stays", 10 * kDay, 1000, 5, 1000 + 10 * kDay},
  };
  for (const Row& row : rows) {
    Followed account;
    account.added = 50;
    account.period = row.period;
    account.checked = row.checked;
    account.failures = row.failures;
    EXPECT_EQ(account.NextCheck(), row.due) << row.name;
  }

  for (const auto& [text, seconds] :
       std::vector<std::pair<std::string, std::optional<Seconds>>>{{"30m", 1800},
                                                                   {"6h", 21600},
                                                                   {"1d", 86400},
                                                                   {"7d", 604800},
                                                                   {"0d", std::nullopt},
                                                                   {"5x", std::nullopt},
                                                                   {"1.5h", std::nullopt},
                                                                   {"d", std::nullopt},
                                                                   {"400d", std::nullopt},
                                                                   {"-1h", std::nullopt}}) {
    EXPECT_EQ(ParsePeriod(text), seconds) << text;
  }
  EXPECT_EQ(PeriodText(90 * 60), "90m");
  EXPECT_EQ(ParseIsoTime("2026-12-18"), 1797552000);
  EXPECT_EQ(ParseIsoTime("2026-12-18T09:30"), 1797552000 + 9 * 3600 + 1800);
  EXPECT_EQ(ParseIsoTime("2026-12-18 09:30:15Z"), 1797552000 + 9 * 3600 + 1815);
  for (const char* bad : {"2026-02-30", "2026-12-18T25:00", "18.12.2026", "2026-12-18T09", ""}) {
    EXPECT_EQ(ParseIsoTime(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(IsoTime(1797552000 + 5), "2026-12-18T00:00:05Z");
}

// Checks in a row that failed count up, one that succeeds ends them.
TEST_P(LibraryStore, FailuresInARow) {
  Library library(NewLibrary());
  library.Follow(Request("bob", folder_.slash()), 0);
  for (const bool failed : {true, true, false}) {
    const std::int64_t run = library.BeginRun("bob", folder_.slash() + "bob.txt", kCliFace, 10);
    RunEnd end;
    end.ended = 20;
    end.ending = failed ? "failed" : "saved";
    end.message = failed ? "page 1 failed: HTTP 404" : "";
    end.check = failed ? RunEnd::Check::kFailed : RunEnd::Check::kSucceeded;
    library.EndRun(run, end);
    const auto bob = library.FindFollowed("bob");
    EXPECT_EQ(bob->NeedsAttention(), failed);
    EXPECT_EQ(bob->message, end.message);
  }
  EXPECT_EQ(library.FindFollowed("bob")->failures, 0);
}

// A batch of changes in one transaction: one that fails by itself is left out and the rest
// kept (on a server, where the batch goes without a savepoint a change, by doing it again with
// them); the library failing undoes them all.
TEST_P(LibraryStore, AChangeThatFailsAloneIsLeftOutOfItsBatch) {
  Library library(NewLibrary());
  const auto followed = [&] {
    std::vector<std::string> names;
    for (const Followed& account : library.Following(false)) names.push_back(account.name);
    return names;
  };
  const std::vector<std::string> names = {"ann", "bob", "cid"};
  library.InOneTransaction(names.size(), [&](std::size_t i) {
    library.Follow(Request(names[i], folder_.slash()), 0);
    RecordRun(library, names[i], folder_.slash(), 100, {"http://v/" + names[i]});
    if (i == 1) throw std::runtime_error("bob's change fails after its writes");
  });
  EXPECT_EQ(followed(), (std::vector<std::string>{"ann", "cid"}));
  EXPECT_TRUE(library.History("bob").empty());
  EXPECT_EQ(library.History("cid").size(), 1u);
  EXPECT_THROW(library.InOneTransaction(2,
                                        [&](std::size_t i) {
                                          library.Follow(Request("dan", folder_.slash()), 0);
                                          if (i == 1) throw ELibraryError("the library failed");
                                        }),
               ELibraryError);
  EXPECT_EQ(followed(), (std::vector<std::string>{"ann", "cid"}));
}

// A batch the store refuses leaves the library as usable as before: on a server, what was sent
// after the failure was skipped, the preparing of statements among it.
TEST_P(LibraryStore, ABatchRefusedLeavesTheLibraryUsable) {
  Library library(NewLibrary());
  const std::string refused = folder_.slash() + "\xff";  // not UTF-8, which a server refuses
  try {
    library.InOneTransaction(1, [&](std::size_t) {
      library.Follow(Request("ann", refused), 0);
      RecordRun(library, "ann", refused, 100, {"http://v/ann"});
    });
  } catch (const ELibraryError&) {
  }
  library.Follow(Request("bob", folder_.slash()), 0);
  RecordRun(library, "bob", folder_.slash(), 100, {"http://v/bob"});
  EXPECT_EQ(library.History("bob").size(), 1u);
  EXPECT_EQ(library.NewAddresses("bob", 0), std::vector<std::string>{"http://v/bob"});
}

// Claims: each account leased to one holder at a time, soonest due first; let go with its
// check's record or taken by the next claim once its lease has run out; when it is due again
// agrees with NextCheck(); every run names the machine it ran on.
TEST_P(LibraryStore, ClaimsLeaseEachAccountToOneHolderAtATime) {
  Library library(NewLibrary());
  for (const char* name : {"ann", "bob", "cat"}) library.Follow(Request(name, folder_.slash()), 0);
  const Seconds now = Now();
  const auto names = [](const std::vector<Followed>& accounts) {
    std::vector<std::string> out;
    for (const auto& a : accounts) out.push_back(a.name);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(library.CountClaimable(now), 3);
  EXPECT_EQ(names(library.ClaimDue("A", now, now + 60, 2)), (V{"ann", "bob"}));
  EXPECT_EQ(names(library.ClaimDue("B", now, now + 60, 2)), (V{"cat"}));
  EXPECT_EQ(names(library.ClaimDue("B", now, now + 60, 2)), V{});
  std::string holder;
  EXPECT_FALSE(library.ClaimNamed("ann", "B", now, now + 60, false, &holder));
  EXPECT_EQ(holder, "A");

  // ann's check ends under A's lease: let go, and due a period later.
  library.SetMachine("machine-1");
  RunEnd end;
  end.ended = now;
  end.ending = "complete";
  end.check = RunEnd::Check::kSucceeded;
  end.holder = "A";
  library.EndRun(library.BeginRun("ann", folder_.slash() + "ann.txt", kCliFace, now), end);
  EXPECT_EQ(library.History("ann")[0].machine, "machine-1");
  EXPECT_FALSE(library.ClaimNamed("ann", "B", now, now + 60, true));  // not due
  EXPECT_TRUE(library.ClaimNamed("ann", "B", now, now + 60, false));  // asked for by name
  library.ReleaseLeases("B");

  // A renews bob's lease; cat's (B's) runs out and C takes it. B's late record keeps C's lease.
  library.RenewLeases("A", now + 600);
  EXPECT_EQ(names(library.ClaimDue("C", now + 61, now + 120, 5)), (V{"cat"}));
  end.holder = "B";
  library.EndRun(library.BeginRun("cat", folder_.slash() + "cat.txt", kCliFace, now), end);
  EXPECT_FALSE(library.ClaimNamed("cat", "D", now + 62, now + 120, false, &holder));
  EXPECT_EQ(holder, "C");
  library.ReleaseLeases("C");
  EXPECT_EQ(library.CountClaimable(now + 62), 0);  // ann and cat checked, bob A's

  // Every account not checked since a time, due or not.
  library.ReleaseLeases("A");
  EXPECT_EQ(names(library.ClaimDue("E", now + 62, now + 120, 5, now - 1)), (V{"bob"}));
  library.ReleaseLeases("E");
  EXPECT_EQ(names(library.ClaimDue("F", now + 62, now + 120, 5, now)), (V{"bob", "ann", "cat"}));
  library.ReleaseLeases("F");

  // Due again as NextCheck() says, after failures in a row and with a period of its own.
  for (const int failures : {1, 2, 3, 4}) {
    end.check = RunEnd::Check::kFailed;
    end.holder = "";
    library.EndRun(library.BeginRun("bob", folder_.slash() + "bob.txt", kCliFace, now), end);
    const Seconds due = library.FindFollowed("bob")->NextCheck();
    EXPECT_EQ(library.FindFollowed("bob")->failures, failures);
    EXPECT_FALSE(library.ClaimNamed("bob", "G", due - 1, due, true)) << failures;
    EXPECT_TRUE(library.ClaimNamed("bob", "G", due, due, true)) << failures;
    library.ReleaseLeases("G");
  }
}

// A shared folder mounted at different places: the paths in it are kept relative to it, and
// each machine reads them under its own mount; paths outside it stay as they are.
TEST_P(LibraryStore, PathsInTheSharedFolderAreEachMachinesOwn) {
  const std::string where = NewLibrary();
  const std::string a = folder_.slash() + "mount-a", b = folder_.slash() + "mount-b";
  Library first(where);
  first.SetArchive(a + "/");
  FollowRequest bob = Request("bob", a + "/sub/");
  bob.photo_folder = a + "/photos";
  first.Follow(bob, 0);
  first.Follow(Request("cat", folder_.slash() + "elsewhere/"), 0);
  first.BeginRun("bob", bob.result_path, kCliFace, 10);

  Library second(where);
  second.SetArchive(b);
  const std::string b_bob = JoinPath(JoinPath(b, "sub"), "bob.txt");
  EXPECT_EQ(second.FindFollowed("bob")->result_path, b_bob);
  EXPECT_EQ(second.FindFollowed("bob")->photo_folder, JoinPath(b, "photos"));
  EXPECT_EQ(second.History("bob")[0].result_path, b_bob);
  EXPECT_EQ(second.FindFollowed("cat")->result_path, folder_.slash() + "elsewhere/cat.txt");
  // Its run of the same file, recorded through its own mount, is the account's.
  const std::int64_t run = second.BeginRun("bob", b_bob, kCliFace, 20);
  RunEnd end;
  end.ended = 30;
  end.ending = "complete";
  end.check = RunEnd::Check::kSucceeded;
  second.EndRun(run, end);
  EXPECT_EQ(first.FindFollowed("bob")->checked, 30);

  Library unplaced(where);  // a machine that has not said where it mounts it
  EXPECT_EQ(unplaced.FindFollowed("bob")->result_path, "sub/bob.txt");
}

// What each run found new: the last run that found any, all since a time, and what the user has
// not seen yet. Runs of a file no account follows keep no addresses.
TEST_P(LibraryStore, NewSinceAndUnseen) {
  const TempFolder& folder = folder_;
  Library library(NewLibrary());
  library.Follow(Request("bob", folder.slash()), 0);
  RecordRun(library, "bob", folder.slash(), 100, {"b2", "b1"});
  library.MarkSeen("bob");
  RecordRun(library, "bob", folder.slash(), 200, {"c1"});
  RecordRun(library, "bob", folder.slash(), 300, {});
  RecordRun(library, "bob", folder.slash(), 400, {"e3", "e2"});
  RecordRun(library, "carol", folder.slash(), 500, {"x"});  // not followed
  using V = std::vector<std::string>;
  EXPECT_EQ(library.NewAddresses("bob", std::nullopt), (V{"e3", "e2"}));
  EXPECT_EQ(library.NewAddresses("bob", 200), (V{"e3", "e2", "c1"}));
  EXPECT_EQ(library.NewAddresses("bob", 401), V{});
  EXPECT_EQ(library.NewAddresses("carol", std::nullopt), V{});
  EXPECT_EQ(library.FindFollowed("bob")->unseen, 3);
  EXPECT_EQ(library.UnseenAddresses("bob"), (V{"e3", "e2", "c1"}));
  library.MarkSeen("bob");
  EXPECT_EQ(library.FindFollowed("bob")->unseen, 0);
  EXPECT_TRUE(library.Knows("carol"));
  EXPECT_FALSE(library.Knows("dave"));
  // Unfollowed, its history stays.
  EXPECT_TRUE(library.Unfollow("bob"));
  EXPECT_FALSE(library.Unfollow("bob"));
  EXPECT_EQ(library.History("bob").size(), 4u);
}

}  // namespace
}  // namespace picvault
