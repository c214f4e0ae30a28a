// Every test program keeps the user's own data folder out of its way: the library, and whatever
// else the programs under test keep there, go to a folder of the test program's own (inherited
// by the programs it starts), removed when it ends.

#include "tests/private_data_home.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

struct PrivateDataHome {
  PrivateDataHome() : owner(getpid()) {
    char name[] = "/tmp/picvault-test-data-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    path = name;
    setenv("XDG_DATA_HOME", name, 1);
  }
  ~PrivateDataHome() { Remove(); }
  void Remove() {
    // A child forked for a death test ends without taking its parent's folder along.
    if (getpid() != owner) return;
    std::error_code error;
    std::filesystem::remove_all(path, error);
  }
  pid_t owner;
  std::string path;
};

PrivateDataHome home;

}  // namespace

namespace picvault::testing {

void RemovePrivateDataHome() { home.Remove(); }

}  // namespace picvault::testing
