#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/fetch_policy.h"

namespace picvault {

// Everything a user can set, each value taken from the first of these that has it and can be
// read: a command-line option (the CLI's own), the environment variable, the settings file, the
// built-in default (the CMake cache variable). Names in the environment and in the settings
// file are the same (PICVAULT_VIEWER_HOST, PICVAULT_RETRIES, ...; AllSettingNames()).
struct PhotoSettings {
  int jobs = 4;                            // transfers at once in the whole process
  std::uint64_t max_bytes = 256ull << 20;  // of one photo
  std::string folder;  // the window's: empty for the user's pictures folder + "/Picvault"
  std::uint64_t thumbnail_cache_bytes = 256ull << 20;  // the photo grid's disk cache; 0: none
};

struct Settings {
  std::string viewer_base;   // "http://host[:port]" or "https://host[:port]"
  bool viewer_set = false;   // by an option, the environment or the settings file
  std::string profile;       // the viewer profile's file; empty: the built-in one
  std::string library;       // the library's file or PostgreSQL URI; empty: its place in the
                             // user's data folder
  std::string machine;       // the name this machine's runs and claims go by; empty: its host's
  std::string archive;       // where this machine mounts a shared library's folder; empty: none
  int lease_seconds = 300;   // how long a claim on an account holds unless renewed
  std::string cookies_file;  // the file the cookies came from, when they came from one
  FetchPolicy policy;
  PhotoSettings photos;
};

// A value that cannot be used. Most are said once and left out, so the value below them
// stays; a blocking one (a value given as an option, a CA file or a proxy) stops every fetch
// until it is mended, since going on without it would fetch in a way the user did not ask for.
struct SettingProblem {
  std::string text;
  bool blocking = false;
  bool operator==(const SettingProblem&) const = default;
};

// Values given on the command line, by setting name (PICVAULT_WAIT = "2-5").
using SettingOptions = std::map<std::string, std::string>;

// The settings file: picvault.conf in the user's folder of settings ($XDG_CONFIG_HOME/picvault,
// else ~/.config/picvault; %APPDATA%\Picvault on Windows). NAME=VALUE lines, read, never
// written.
std::string SettingsFilePath();

// Reads the settings, with `options` over them. Every value that cannot be used is left out,
// with a line in `problems` that names it.
Settings LoadSettings(std::vector<SettingProblem>* problems = nullptr,
                      const SettingOptions& options = {});

// The names of every setting, in the order they are read.
std::vector<std::string> AllSettingNames();

// The address Help > My Blog opens.
std::string BlogUrl();

// HOST, HOST:PORT, or either after "http://" or "https://" with or without a trailing slash,
// as the viewer's base address ("http://HOST[:PORT]", with no trailing slash); nothing when the
// text is not such a host. A bare host is plain HTTP.
std::optional<std::string> ViewerBaseFromText(std::string_view text);

// "2", "0.5" or "1.5-4": seconds, or a range of them; nothing for anything else.
std::optional<PageWait> PageWaitFromText(std::string_view text);

}  // namespace picvault
