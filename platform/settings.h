#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace picvault {

class CookieJar;

// The pause between the end of one page's fetch and the next page's request: a uniform random
// time from `least` to `most`. Zero keeps the pages coming as fast as the viewer answers.
struct PageWait {
  std::chrono::milliseconds least{0};
  std::chrono::milliseconds most{0};
  bool operator==(const PageWait&) const = default;
};

// How fetches are carried out: limits, time-outs, retries, trust, proxy and pace. Built once
// per harvest run and handed to every fetch of it; nothing inside a fetch reads the settings.
struct FetchPolicy {
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds stall_timeout{60};  // under one byte a second this long fails a try
  long max_redirects = 10;
  int retries = 4;                              // tries per page: 1 + retries
  std::chrono::milliseconds retry_base{1000};   // the first computed wait; later ones double
  std::uint64_t max_page_bytes = 128ull << 20;  // decoded bytes of one page
  std::string ca_file;     // PEM certificates trusted instead of the system's; empty: the system's
  std::string proxy;       // used over the environment's proxies; empty: the environment decides
  std::string user_agent;  // empty: "Picvault/VERSION"
  PageWait page_wait;
  // The cookie file's text (Netscape format), when one was given: sent with every request of a
  // harvest, with the cookies the viewer sets during it, which live as long as it does.
  std::optional<std::string> cookies;
  // The cookies of the harvest at hand (made from `cookies` when it starts); none: no cookies.
  std::shared_ptr<CookieJar> jar;
  // "Name: value" lines sent with every page request.
  std::vector<std::string> headers;
};

// Everything a user can set, each value taken from the first of these that has it and can be
// read: a command-line option (the CLI's own), the environment variable, the settings file, the
// built-in default (the CMake cache variable). Names in the environment and in the settings
// file are the same (PICVAULT_VIEWER_HOST, PICVAULT_RETRIES, ...; AllSettingNames()).
struct PhotoSettings {
  int jobs = 4;                            // transfers at once in the whole process
  std::uint64_t max_bytes = 256ull << 20;  // of one photo
  std::string folder;  // the window's: empty for the user's pictures folder + "/Picvault"
};

struct Settings {
  std::string viewer_base;  // "http://host[:port]" or "https://host[:port]"
  bool viewer_set = false;  // by an option, the environment or the settings file
  std::string profile;      // the viewer profile's file; empty: the built-in one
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

// The settings file: $XDG_CONFIG_HOME/picvault/picvault.conf, else
// ~/.config/picvault/picvault.conf. An INI file of NAME=VALUE lines, read, never written.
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

// An address with the password of its user information shown as "****", for messages and
// commands that are printed: "http://user:****@proxy:3128".
std::string HidePassword(std::string_view url);

}  // namespace picvault
