// Every test program keeps the user's own data folder out of its way: the library, and whatever
// else the programs under test keep there, go to a folder of the test program's own (inherited
// by the programs it starts), removed when it ends.

#include "tests/private_data_home.h"

#include <filesystem>
#include <memory>
#include <string>

#include "store/system.h"
#include "tests/test_support.h"

namespace {

struct PrivateDataHome {
  PrivateDataHome() : owner(picvault::ProcessId()), folder(new picvault::testing::TempFolder) {
    picvault::testing::SetEnv(picvault::testing::kDataHome, folder->path().string());
  }
  ~PrivateDataHome() { Remove(); }
  void Remove() {
    // A child forked for a death test ends without taking its parent's folder along.
    if (folder && picvault::ProcessId() != owner) folder->Keep();
    folder.reset();
  }
  long owner;
  std::unique_ptr<picvault::testing::TempFolder> folder;
};

PrivateDataHome home;

}  // namespace

namespace picvault::testing {

void RemovePrivateDataHome() {
  home.Remove();
}

}  // namespace picvault::testing
