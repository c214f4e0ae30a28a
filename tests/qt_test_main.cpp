#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "net/curl_transfer.h"
#include "net/download_url.h"
#include "tests/private_data_home.h"
#include "toolkit/application.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Stalled fetches fail within seconds, not a minute; set before any thread reads them.
  setenv("PICVAULT_STALL_TIMEOUT", "2", 0);
  setenv("PICVAULT_CONNECT_TIMEOUT", "5", 0);
  setenv("PICVAULT_RETRY_BASE_MS", "10", 0);
  // No settings file of the machine's user: the tests set what they need.
  setenv("XDG_CONFIG_HOME", "/nonexistent", 1);
  picvault::EnsureDownloadServiceReady();
  picvault::TApplication app(argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::fflush(nullptr);
  picvault::testing::RemovePrivateDataHome();
  std::_Exit(rc);
}
