#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "net/curl_transfer.h"
#include "net/download_url.h"
#include "store/system.h"
#include "tests/postgres_cluster.h"
#include "tests/private_data_home.h"
#include "tests/test_platform.h"
#include "toolkit/application.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  using picvault::testing::SetEnv;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) SetEnv("QT_QPA_PLATFORM", "offscreen");
  // Stalled fetches fail within seconds, not a minute; set before any thread reads them.
  for (const auto& [name, value] : {std::pair{"PICVAULT_STALL_TIMEOUT", "2"},
                                    {"PICVAULT_CONNECT_TIMEOUT", "5"},
                                    {"PICVAULT_RETRY_BASE_MS", "10"}}) {
    if (std::getenv(name) == nullptr) SetEnv(name, value);
  }
  // No settings file of the machine's user: the tests set what they need.
  SetEnv(picvault::testing::kConfigHome, picvault::testing::kNowhere);
  picvault::EnsureDownloadServiceReady();
  picvault::TApplication app(argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  picvault::testing::RemovePrivateDataHome();
  picvault::testing::EndPostgres();  // the process ends without its static objects' clean-up
  picvault::EndProcessNow(rc);
}
