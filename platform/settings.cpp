#include "platform/settings.h"

#include <ini.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <map>

#include "picvault/build_settings.h"
#include "platform/file_io.h"

namespace picvault {
namespace {

std::optional<long> Number(std::string_view text, long least, long most) {
  long number = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty() || number < least ||
      number > most) {
    return std::nullopt;
  }
  return number;
}

// One setting: its name, what it accepts, and how a value that was read is applied.
struct Setting {
  const char* name;
  std::string accepts;
  std::function<bool(std::string_view, Settings&)> apply;  // false: cannot be read
};

Setting NumberSetting(const char* name, long least, long most,
                      std::function<void(long, Settings&)> set) {
  return {name, "a whole number from " + std::to_string(least) + " to " + std::to_string(most),
          [=](std::string_view text, Settings& settings) {
            const auto number = Number(text, least, most);
            if (number) set(*number, settings);
            return number.has_value();
          }};
}

const std::vector<Setting>& AllSettings() {
  static const std::vector<Setting> all = {
      {"PICVAULT_VIEWER_HOST", "HOST, HOST:PORT or http://HOST[:PORT]/",
       [](std::string_view text, Settings& s) {
         const auto host = ViewerHostFromText(text);
         if (host) s.viewer_host = *host;
         return host.has_value();
       }},
      NumberSetting("PICVAULT_RETRIES", 0, 100,
                    [](long v, Settings& s) { s.policy.retries = static_cast<int>(v); }),
      NumberSetting(
          "PICVAULT_RETRY_BASE_MS", 0, 600000,
          [](long v, Settings& s) { s.policy.retry_base = std::chrono::milliseconds(v); }),
      NumberSetting("PICVAULT_MAX_PAGE_MB", 1, 1 << 20,
                    [](long v, Settings& s) {
                      s.policy.max_page_bytes = static_cast<std::uint64_t>(v) << 20;
                    }),
      NumberSetting(
          "PICVAULT_CONNECT_TIMEOUT", 1, 86400,
          [](long v, Settings& s) { s.policy.connect_timeout = std::chrono::seconds(v); }),
      NumberSetting("PICVAULT_STALL_TIMEOUT", 1, 86400,
                    [](long v, Settings& s) { s.policy.stall_timeout = std::chrono::seconds(v); }),
  };
  return all;
}

Settings Defaults() {
  Settings settings;
  settings.viewer_host = PICVAULT_DEFAULT_VIEWER_HOST;
  settings.policy.connect_timeout = std::chrono::seconds(PICVAULT_DEFAULT_CONNECT_TIMEOUT);
  settings.policy.stall_timeout = std::chrono::seconds(PICVAULT_DEFAULT_STALL_TIMEOUT);
  settings.policy.retries = PICVAULT_DEFAULT_RETRIES;
  settings.policy.retry_base = std::chrono::milliseconds(PICVAULT_DEFAULT_RETRY_BASE_MS);
  settings.policy.max_page_bytes = static_cast<std::uint64_t>(PICVAULT_DEFAULT_MAX_PAGE_MB) << 20;
  return settings;
}

// NAME=VALUE pairs of the settings file, before any section.
struct FileValues {
  std::map<std::string, std::string> values;
  std::vector<std::string> problems;
};

int OnIniValue(void* user, const char* section, const char* name, const char* value) {
  auto* file = static_cast<FileValues*>(user);
  if (section != nullptr && *section != '\0') {
    file->problems.push_back("[" + std::string(section) + "] is not a section of settings");
  } else {
    file->values[name] = value;
  }
  return 1;
}

}  // namespace

std::string SettingsFilePath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/picvault/picvault.conf";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.config/picvault/picvault.conf";
}

Settings LoadSettings(std::vector<std::string>* problems) {
  Settings settings = Defaults();
  std::vector<std::string> found;
  const std::string path = SettingsFilePath();
  FileValues file;
  if (FileExists(path)) {
    const int rc = ini_parse(path.c_str(), &OnIniValue, &file);
    if (rc < 0) {
      found.push_back(path + ": cannot be read");
    } else if (rc > 0) {
      found.push_back(path + ": line " + std::to_string(rc) + " is not NAME=VALUE");
    }
    for (const auto& problem : file.problems) found.push_back(path + ": " + problem);
    for (const auto& entry : file.values) {
      const std::string& name = entry.first;
      const auto known = std::find_if(AllSettings().begin(), AllSettings().end(),
                                      [&](const Setting& s) { return name == s.name; });
      if (known == AllSettings().end()) {
        found.push_back(path + ": " + name + " is not a setting");
      }
    }
  }
  for (const Setting& setting : AllSettings()) {
    if (const auto in_file = file.values.find(setting.name); in_file != file.values.end()) {
      if (!setting.apply(in_file->second, settings)) {
        found.push_back(path + ": " + setting.name + "=" + in_file->second + " is not " +
                        setting.accepts + "; not used");
      }
    }
    if (const char* env = std::getenv(setting.name); env != nullptr && *env != '\0') {
      if (!setting.apply(env, settings)) {
        found.push_back(std::string("environment: ") + setting.name + "=" + env + " is not " +
                        setting.accepts + "; not used");
      }
    }
  }
  if (problems != nullptr) *problems = std::move(found);
  return settings;
}

std::string BlogUrl() {
  return PICVAULT_DEFAULT_BLOG_URL;
}

std::optional<std::string> ViewerHostFromText(std::string_view text) {
  if (text.starts_with("http://")) {
    text.remove_prefix(7);
    if (text.ends_with('/')) text.remove_suffix(1);
  }
  if (text.empty() || text.find_first_of("/?#@ \t\\") != std::string_view::npos) {
    return std::nullopt;
  }
  if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = text.substr(colon + 1);
    if (colon == 0 || port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
  }
  return std::string(text);
}

}  // namespace picvault
