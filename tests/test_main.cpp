// The test programs' main without a window. On Windows the process then ends without anyone's
// clean-up, as the programs do: the libraries' clean-up at a process's end waits, now and then,
// for threads the end already took away. Elsewhere it ends as programs do by default, so that
// the leak checker looks at its end.
#include <gtest/gtest.h>

#include <cstdio>

#include "store/system.h"
#include "tests/private_data_home.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  picvault::testing::RemovePrivateDataHome();
#ifdef _WIN32
  picvault::EndProcessNow(rc);
#else
  return rc;
#endif
}
