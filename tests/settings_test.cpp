// Settings come from the settings file, the environment over it, and fall back to the
// built-in defaults; a value that cannot be read is said, and not used.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/program_folder.h"
#include "platform/settings.h"
#include "tests/test_support.h"

namespace picvault {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;
using testing::WriteFile;

const char* const kNames[] = {"PICVAULT_VIEWER_HOST",     "PICVAULT_RETRIES",
                              "PICVAULT_RETRY_BASE_MS",   "PICVAULT_MAX_PAGE_MB",
                              "PICVAULT_CONNECT_TIMEOUT", "PICVAULT_STALL_TIMEOUT"};

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kNames) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
      unsetenv(name);
    }
    setenv("XDG_CONFIG_HOME", folder_.path().c_str(), 1);
  }
  void TearDown() override {
    for (const char* name : kNames) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  void File(const std::string& text) {
    std::filesystem::create_directories(folder_.path() / "picvault");
    WriteFile(folder_.path() / "picvault" / "picvault.conf", text);
  }
  std::string path() const { return (folder_.path() / "picvault" / "picvault.conf").string(); }

  TempFolder folder_;
  std::map<std::string, std::string> saved_;
};

TEST_F(SettingsTest, DefaultsThenFileThenEnvironment) {
  std::vector<std::string> problems;
  Settings s = LoadSettings(&problems);
  EXPECT_EQ(s.viewer_host, "127.0.0.1:8741");
  EXPECT_EQ(s.policy.retries, 4);
  EXPECT_EQ(s.policy.max_page_bytes, 128u << 20);
  EXPECT_TRUE(problems.empty());

  File(
      "; a comment\nPICVAULT_VIEWER_HOST = http://viewer.example:8080/\nPICVAULT_RETRIES=2\n"
      "PICVAULT_MAX_PAGE_MB=16\nPICVAULT_CONNECT_TIMEOUT=7\n");
  setenv("PICVAULT_RETRIES", "9", 1);
  setenv("PICVAULT_STALL_TIMEOUT", "11", 1);
  s = LoadSettings(&problems);
  EXPECT_EQ(s.viewer_host, "viewer.example:8080");
  EXPECT_EQ(s.policy.retries, 9);  // the environment wins over the file
  EXPECT_EQ(s.policy.max_page_bytes, 16u << 20);
  EXPECT_EQ(s.policy.connect_timeout, 7s);
  EXPECT_EQ(s.policy.stall_timeout, 11s);
  EXPECT_EQ(s.policy.retry_base, 1000ms);
  EXPECT_TRUE(problems.empty());
}

TEST_F(SettingsTest, ValuesThatCannotBeReadAreSaidAndNotUsed) {
  File(
      "PICVAULT_RETRIES=lots\nPICVAULT_MAX_PAGE_MB=0\nPICVAULT_COLOUR=blue\n"
      "PICVAULT_VIEWER_HOST=a/b\n[window]\nx=1\n");
  setenv("PICVAULT_RETRY_BASE_MS", "-5", 1);
  std::vector<std::string> problems;
  const Settings s = LoadSettings(&problems);
  EXPECT_EQ(s.policy.retries, 4);
  EXPECT_EQ(s.policy.max_page_bytes, 128u << 20);
  EXPECT_EQ(s.viewer_host, "127.0.0.1:8741");
  EXPECT_EQ(s.policy.retry_base, 1000ms);
  EXPECT_EQ(problems,
            (std::vector<std::string>{
                path() + ": [window] is not a section of settings",
                path() + ": PICVAULT_COLOUR is not a setting",
                path() + ": PICVAULT_VIEWER_HOST=a/b is not HOST, HOST:PORT or "
                         "http://HOST[:PORT]/; not used",
                path() + ": PICVAULT_RETRIES=lots is not a whole number from 0 to 100; not used",
                "environment: PICVAULT_RETRY_BASE_MS=-5 is not a whole number from 0 to 600000; "
                "not used",
                path() + ": PICVAULT_MAX_PAGE_MB=0 is not a whole number from 1 to 1048576; not "
                         "used",
            }));
}

TEST(DataFolderTest, FolderSettingThenProgramFolder) {
  // A program outside the install prefix's bin folder keeps its files beside itself.
  unsetenv("PICVAULT_FOLDER");
  EXPECT_EQ(DataFolder(), ProgramFolder());
  setenv("PICVAULT_FOLDER", "/srv/lists", 1);
  EXPECT_EQ(DataFolder(), "/srv/lists/");
  unsetenv("PICVAULT_FOLDER");
}

}  // namespace
}  // namespace picvault
