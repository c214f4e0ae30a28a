// Settings come from the settings file, the environment over it, and fall back to the
// built-in defaults; a value that cannot be read is said, and not used.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/url_parts.h"
#include "settings/settings.h"
#include "store/program_folder.h"
#include "store/system.h"
#include "tests/test_support.h"

namespace picvault {
namespace {

using namespace std::chrono_literals;
using testing::kConfigHome;
using testing::PicvaultFolderUnder;
using testing::SetEnv;
using testing::TempFolder;
using testing::UnsetEnv;
using testing::WriteFile;

const char* const kNames[] = {
    "PICVAULT_VIEWER_HOST", "PICVAULT_RETRIES",         "PICVAULT_RETRY_BASE_MS",
    "PICVAULT_MAX_PAGE_MB", "PICVAULT_CONNECT_TIMEOUT", "PICVAULT_STALL_TIMEOUT",
    "PICVAULT_CA_FILE",     "PICVAULT_PROXY",           "PICVAULT_WAIT",
    "PICVAULT_USER_AGENT"};

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kNames) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
      UnsetEnv(name);
    }
    SetEnv(kConfigHome, folder_.path().string());
  }
  void TearDown() override {
    for (const char* name : kNames) UnsetEnv(name);
    for (const auto& [name, value] : saved_) SetEnv(name.c_str(), value.c_str());
    UnsetEnv(kConfigHome);
  }
  void File(const std::string& text) {
    std::filesystem::create_directories(PicvaultFolderUnder(folder_.path().string()));
    WriteFile(path(), text);
  }
  std::string path() const {
    return JoinPath(PicvaultFolderUnder(folder_.path().string()), "picvault.conf");
  }

  TempFolder folder_;
  std::map<std::string, std::string> saved_;
};

TEST_F(SettingsTest, DefaultsThenFileThenEnvironmentThenOptions) {
  std::vector<SettingProblem> problems;
  Settings s = LoadSettings(&problems);
  EXPECT_EQ(s.viewer_base, "http://127.0.0.1:8741");
  EXPECT_EQ(s.policy.retries, 4);
  EXPECT_EQ(s.policy.max_page_bytes, 128u << 20);
  EXPECT_EQ(s.policy.user_agent, "Picvault/2.0.0");
  EXPECT_EQ(s.policy.page_wait, PageWait{});
  EXPECT_TRUE(s.policy.ca_file.empty());
  EXPECT_TRUE(s.policy.proxy.empty());
  EXPECT_TRUE(problems.empty());

  const std::string ca = (folder_.path() / "ca.pem").string();
  WriteFile(ca, "-----BEGIN CERTIFICATE-----\n");
  File(
      "; a comment\nPICVAULT_VIEWER_HOST = https://viewer.example:8443/\nPICVAULT_RETRIES=2\n"
      "PICVAULT_MAX_PAGE_MB=16\nPICVAULT_CONNECT_TIMEOUT=7\nPICVAULT_PROXY=http://u:pw@proxy:3128\n"
      "PICVAULT_WAIT=1-2.5\nPICVAULT_CA_FILE=" +
      ca + "\n");
  SetEnv("PICVAULT_RETRIES", "9");
  SetEnv("PICVAULT_STALL_TIMEOUT", "11");
  SetEnv("PICVAULT_USER_AGENT", "Harvester/1 (+mail@example.org)");
  SetEnv("PICVAULT_WAIT", "0.5");
  s = LoadSettings(&problems, {{"PICVAULT_RETRIES", "1"}, {"PICVAULT_VIEWER_HOST", "v.test"}});
  EXPECT_EQ(s.viewer_base, "http://v.test");  // the option wins over the file
  EXPECT_EQ(s.policy.retries, 1);             // and over the environment
  EXPECT_EQ(s.policy.max_page_bytes, 16u << 20);
  EXPECT_EQ(s.policy.connect_timeout, 7s);
  EXPECT_EQ(s.policy.stall_timeout, 11s);
  EXPECT_EQ(s.policy.retry_base, 1000ms);
  EXPECT_EQ(s.policy.proxy, "http://u:pw@proxy:3128");
  EXPECT_EQ(s.policy.ca_file, ca);
  EXPECT_EQ(s.policy.user_agent, "Harvester/1 (+mail@example.org)");
  EXPECT_EQ(s.policy.page_wait, (PageWait{500ms, 500ms}));  // the environment wins over the file
  EXPECT_TRUE(problems.empty());
}

TEST_F(SettingsTest, ValuesThatCannotBeReadAreSaidAndNotUsed) {
  File(
      "PICVAULT_RETRIES=lots\nPICVAULT_MAX_PAGE_MB=0\nPICVAULT_COLOUR=blue\n"
      "PICVAULT_VIEWER_HOST=a/b\nPICVAULT_WAIT=3-1\n[window]\nx=1\n");
  SetEnv("PICVAULT_RETRY_BASE_MS", "-5");
  std::vector<SettingProblem> problems;
  const Settings s = LoadSettings(&problems);
  EXPECT_EQ(s.policy.retries, 4);
  EXPECT_EQ(s.policy.max_page_bytes, 128u << 20);
  EXPECT_EQ(s.viewer_base, "http://127.0.0.1:8741");
  EXPECT_EQ(s.policy.retry_base, 1000ms);
  auto said = [](std::string text) { return SettingProblem{std::move(text), false}; };
  EXPECT_EQ(
      problems,
      (std::vector<SettingProblem>{
          said(path() + ": [window] is not a section of settings"),
          said(path() + ": PICVAULT_COLOUR is not a setting"),
          said(path() + ": PICVAULT_VIEWER_HOST=a/b is not HOST, HOST:PORT, "
                        "http://HOST[:PORT]/ or https://HOST[:PORT]/; not used"),
          said(path() + ": PICVAULT_RETRIES=lots is not a whole number from 0 to 100; not used"),
          said("environment: PICVAULT_RETRY_BASE_MS=-5 is not a whole number from 0 to "
               "600000; not used"),
          said(path() + ": PICVAULT_MAX_PAGE_MB=0 is not a whole number from 1 to 1048576; "
                        "not used"),
          said(path() + ": PICVAULT_WAIT=3-1 is not seconds or MIN-MAX seconds (such as 2, "
                        "0.5 or 1-3); not used"),
      }));
}

// A CA file or a proxy that cannot be used, and every bad option value, keep anything from
// being fetched; each is one line naming the value (a proxy's password hidden).
TEST_F(SettingsTest, BadValuesThatBlockNameTheValue) {
  SetEnv("PICVAULT_CA_FILE", "/nonexistent/ca.pem");
  SetEnv("PICVAULT_PROXY", "alice:secret@proxy.example:3128");
  std::vector<SettingProblem> problems;
  LoadSettings(&problems);
  EXPECT_EQ(problems,
            (std::vector<SettingProblem>{
                {"environment: PICVAULT_CA_FILE=/nonexistent/ca.pem cannot be read: " +
                     testing::NoSuchFolderText(),
                 true},
                {"environment: PICVAULT_PROXY=alice:****@proxy.example:3128 is not a proxy address "
                 "with its scheme (http://HOST:PORT, or https://, socks4://, socks4a://, "
                 "socks5://, socks5h://)",
                 true},
            }));
  UnsetEnv("PICVAULT_CA_FILE");
  UnsetEnv("PICVAULT_PROXY");

  const std::pair<SettingOptions, std::string> rows[] = {
      {{{"PICVAULT_WAIT", "-1"}},
       "--wait: -1 is not seconds or MIN-MAX seconds (such as 2, 0.5 or 1-3)"},
      {{{"PICVAULT_WAIT", "abc"}},
       "--wait: abc is not seconds or MIN-MAX seconds (such as 2, 0.5 or 1-3)"},
      {{{"PICVAULT_WAIT", "3-1"}},
       "--wait: 3-1 is not seconds or MIN-MAX seconds (such as 2, 0.5 or 1-3)"},
      {{{"PICVAULT_PROXY", "proxy.example:3128"}},
       "--proxy: proxy.example:3128 is not a proxy address with its scheme (http://HOST:PORT, or "
       "https://, socks4://, socks4a://, socks5://, socks5h://)"},
      {{{"PICVAULT_CA_FILE", folder_.path().string()}},
       "--ca-file: " + folder_.path().string() + " cannot be read: not a file"},
      {{{"PICVAULT_USER_AGENT", "a\r\nX-Evil: 1"}},
       "--user-agent: a\r\nX-Evil: 1 is not one line of text (at most 1000 bytes)"},
      {{{"PICVAULT_VIEWER_HOST", "ftp://viewer"}},
       "--viewer: ftp://viewer is not HOST, HOST:PORT, http://HOST[:PORT]/ or "
       "https://HOST[:PORT]/"},
      {{{"PICVAULT_RETRIES", "-1"}}, "--retries: -1 is not a whole number from 0 to 100"},
  };
  for (const auto& [options, text] : rows) {
    LoadSettings(&problems, options);
    EXPECT_EQ(problems, (std::vector<SettingProblem>{{text, true}})) << text;
  }
}

TEST(SettingTextTest, ViewerBasesWaitsAndHiddenPasswords) {
  const std::map<std::string, std::optional<std::string>> bases = {
      {"127.0.0.1:8741", "http://127.0.0.1:8741"},
      {"http://127.0.0.1:8741", "http://127.0.0.1:8741"},
      {"http://127.0.0.1:8741/", "http://127.0.0.1:8741"},
      {"https://viewer.example/", "https://viewer.example"},
      {"HTTPS://viewer.example:8443", "https://viewer.example:8443"},
      {"viewer.example", "http://viewer.example"},
      {"http://viewer.example/n/", std::nullopt},
      {"https://viewer.example:port", std::nullopt},
      {"ftp://viewer.example", std::nullopt},
      {"user@viewer.example", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, base] : bases) EXPECT_EQ(ViewerBaseFromText(text), base) << text;

  const std::map<std::string, std::optional<PageWait>> waits = {
      {"0", PageWait{}},
      {"2", PageWait{2000ms, 2000ms}},
      {"0.25", PageWait{250ms, 250ms}},
      {"1.5-4", PageWait{1500ms, 4000ms}},
      {"-1", std::nullopt},
      {"1-", std::nullopt},
      {"abc", std::nullopt},
      {"3-1", std::nullopt},
      {"1e3", std::nullopt},
      {"2.", std::nullopt},
      {"86401", std::nullopt},
  };
  for (const auto& [text, wait] : waits) EXPECT_EQ(PageWaitFromText(text), wait) << text;

  EXPECT_EQ(HidePassword("http://alice:secret@proxy:3128"), "http://alice:****@proxy:3128");
  EXPECT_EQ(HidePassword("socks5h://alice@proxy:1080"), "socks5h://alice@proxy:1080");
  EXPECT_EQ(HidePassword("http://proxy:3128/a@b"), "http://proxy:3128/a@b");
}

TEST(DataFolderTest, FolderSettingThenProgramFolder) {
  // A program outside the install prefix's bin folder keeps its files beside itself.
  UnsetEnv("PICVAULT_FOLDER");
  EXPECT_EQ(DataFolder(), ProgramFolder());
  SetEnv("PICVAULT_FOLDER", "/srv/lists");
  EXPECT_EQ(DataFolder(), WithSeparator("/srv/lists"));
  UnsetEnv("PICVAULT_FOLDER");
}

}  // namespace
}  // namespace picvault
