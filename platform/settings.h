#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace picvault {

// How page fetches are carried out: limits, time-outs and retries. Built once per harvest run
// and handed to every fetch of it; nothing inside a fetch reads the settings.
struct FetchPolicy {
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds stall_timeout{60};  // under one byte a second this long fails a try
  long max_redirects = 10;
  int retries = 4;                              // tries per page: 1 + retries
  std::chrono::milliseconds retry_base{1000};   // the first computed wait; later ones double
  std::uint64_t max_page_bytes = 128ull << 20;  // decoded bytes of one page
};

// Everything a user can set, each value taken from the first of these that has it and can be
// read: a command-line option (the CLI's own), the environment variable, the settings file, the
// built-in default (the CMake cache variable). Names in the environment and in the settings
// file are the same: PICVAULT_VIEWER_HOST, PICVAULT_RETRIES, PICVAULT_RETRY_BASE_MS,
// PICVAULT_MAX_PAGE_MB, PICVAULT_CONNECT_TIMEOUT, PICVAULT_STALL_TIMEOUT.
struct Settings {
  std::string viewer_host;  // host or host:port
  FetchPolicy policy;
};

// The settings file: $XDG_CONFIG_HOME/picvault/picvault.conf, else
// ~/.config/picvault/picvault.conf. An INI file of NAME=VALUE lines, read, never written.
std::string SettingsFilePath();

// Reads the settings. A value that cannot be read (or a name that is not a setting) is left
// out, with one line in `problems` that says so.
Settings LoadSettings(std::vector<std::string>* problems = nullptr);

// The address Help > My Blog opens.
std::string BlogUrl();

// HOST, HOST:PORT, or either after "http://" with or without a trailing slash; nothing when
// the text is not such a host.
std::optional<std::string> ViewerHostFromText(std::string_view text);

}  // namespace picvault
