/*
 * Builds the settings by laying values over the built-in defaults, and turns text such as an
 * address or a waiting time into checked values. A table holds, for each setting, its name and a
 * function that checks a text and writes the result into Settings. LoadSettings walks that table
 * and, for each entry, applies the settings file's value, then the environment's, then the
 * option's. A function that refuses a value returns the reason and leaves its fields alone, so
 * what the layer below gave stays. The reasons are handed back as problems, with a flag that tells
 * the caller whether fetching may go on.
 */
#include "settings/settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "net/url_parts.h"
#include "picvault/build_settings.h"
#include "store/file_io.h"
#include "store/system.h"
#include "text/trim.h"

namespace picvault {
namespace {

// Both bounds are included. from_chars takes neither a leading blank nor a plus sign, so " 5" and
// "+5" give nothing.
std::optional<long> Number(std::string_view text, long least, long most) {
  long number = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars stops at the first character it cannot use: "12x" leaves ptr at the x and is
  // refused. A number too large for long comes back as an error in ec, not as a wrapped value.
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty() || number < least ||
      number > most) {
    return std::nullopt;
  }
  return number;
}

// What is wrong with a value, said after "NAME=VALUE": "is not a whole number from 0 to 100".
// Nothing when the value was applied.
using Verdict = std::optional<std::string>;

// One setting: its name, the CLI option that gives it (if any), how a value is applied, and
// whether a value that cannot be used stops the fetches rather than being left out.
struct Setting {
  const char* name;
  // Null where there is none, so it must be tested before a string is made of it.
  const char* option;
  // Counts for values from the file and the environment; LoadSettings marks a refused option as
  // blocking whatever stands here.
  bool blocking;
  // Must write to Settings only after the whole value is accepted, since a refusal has to leave
  // the lower layer's value in place.
  std::function<Verdict(std::string_view, Settings&)> apply;
  // How the value is shown in a message: a proxy's password is not.
  std::function<std::string(std::string_view)> shown = [](std::string_view v) {
    return std::string(v);
  };
};

// Makes a non-blocking entry whose refusal names its bounds. With 5 and 86400, a 3 from the
// environment is reported as "environment: PICVAULT_LEASE=3 is not a whole number from 5 to 86400;
// not used".
Setting NumberSetting(const char* name, const char* option, long least, long most,
                      std::function<void(long, Settings&)> set) {
  const std::string accepts =
      "is not a whole number from " + std::to_string(least) + " to " + std::to_string(most);
  // Captures by value, because the function lives on in the static table after this call's
  // parameters and `accepts` are gone.
  return {name, option, false, [=](std::string_view text, Settings& settings) -> Verdict {
            const auto number = Number(text, least, most);
            if (!number) return accepts;
            set(*number, settings);
            return std::nullopt;
          }};
}

// Why the file at `path` cannot be read, if it cannot: not there, not a file, or refused.
Verdict Unreadable(const std::string& path) {
  // The kind is tested first because some systems let a folder be opened for reading. When there
  // are no facts, the open below fails or succeeds by itself and supplies the system's reason.
  if (const auto facts = FactsOf(path); facts && !facts->regular) {
    return std::string("cannot be read: not a file");
  }
  File file = File::OpenToRead(path);
  if (!file) return "cannot be read: " + SystemErrorText(LastFileError());
  // An open that succeeds does not prove that reading works, so one byte is tried. An empty file
  // gives 0, which is not a failure.
  char byte = 0;
  if (file.Read(&byte, 1) < 0) return "cannot be read: " + SystemErrorText(LastFileError());
  return std::nullopt;
}

// Keeps the path only, not the content, unlike ApplyCookies.
Verdict ApplyCaFile(std::string_view text, Settings& s) {
  const std::string path(text);
  if (Verdict wrong = Unreadable(path)) return wrong;
  s.policy.ca_file = path;
  return std::nullopt;
}

// "~" and "~/..." as the home folder and a path in it; anything else as it stands.
std::optional<std::string> ExpandHome(std::string_view text) {
  std::string path(text);
  // "~name/..." is not matched and stays as it stands: other users' folders are not looked up.
  if (path == "~" || path.starts_with("~/")) {
    const std::string home = HomeFolder();
    // Without this, "~/x" would turn into "/x", a path at the root.
    if (home.empty()) return std::nullopt;
    // Only the tilde is dropped, so the slash after it joins the two: "~/a.txt" with the home
    // "/home/u" gives "/home/u/a.txt".
    path = home + path.substr(1);
  }
  return path;
}

// The content is read here, so a later change to the file is not seen until the settings are
// loaded again.
Verdict ApplyCookies(std::string_view text, Settings& s) {
  const auto path = ExpandHome(text);
  if (!path) return std::string("cannot be read: HOME is not set");
  if (Verdict wrong = Unreadable(*path)) return wrong;
  // The file can still vanish or fail after the test above. The read comes before both
  // assignments, so a throw leaves the cookies and their path from the lower layer together.
  try {
    s.policy.cookies = ReadWholeFile(*path);
    s.cookies_file = *path;
  } catch (const EFileError& e) {
    return std::string("cannot be read: ") + e.what();
  }
  return std::nullopt;
}

// The cast matters where char is signed: bytes of 128 and above, as in UTF-8 letters, would be
// negative and count as below 32.
bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) == 127;
  });
}

// Checks the form only; no connection is tried.
Verdict ApplyProxy(std::string_view text, Settings& s) {
  static constexpr std::string_view kSchemes[] = {"http",    "https",  "socks4",
                                                  "socks4a", "socks5", "socks5h"};
  const auto colon = text.find("://");
  // Text without "://" gets an empty scheme, which is not in the list, so a bare "host:8080" is
  // refused.
  const std::string_view scheme = colon == std::string_view::npos ? "" : text.substr(0, colon);
  std::string_view rest = colon == std::string_view::npos ? "" : text.substr(colon + 3);
  rest = rest.substr(rest.find('@') == std::string_view::npos ? 0 : rest.find('@') + 1);
  // Compared exactly, so the scheme must be in lower case.
  const bool known =
      std::find(std::begin(kSchemes), std::end(kSchemes), scheme) != std::end(kSchemes);
  if (!known || rest.empty() || rest.front() == ':' || rest.front() == '/' || HasControl(text) ||
      text.find(' ') != std::string_view::npos) {
    return std::string(
        "is not a proxy address with its scheme (http://HOST:PORT, or https://, socks4://, "
        "socks4a://, socks5://, socks5h://)");
  }
  // The login stays in the stored text, which is why this setting is shown through HidePassword.
  s.policy.proxy = std::string(text);
  return std::nullopt;
}

// Built once, at the first call. The order of the entries is the order in which values are
// applied, problems are reported and AllSettingNames lists the names.
const std::vector<Setting>& AllSettings() {
  static const std::vector<Setting> all = {
      {"PICVAULT_VIEWER_HOST", "--viewer", false,
       [](std::string_view text, Settings& s) -> Verdict {
         const auto base = ViewerBaseFromText(text);
         if (!base) return "is not HOST, HOST:PORT, http://HOST[:PORT]/ or https://HOST[:PORT]/";
         s.viewer_base = *base;
         // Set here and not in Defaults, so it tells a viewer the user chose from the built-in
         // one, even when both addresses are the same.
         s.viewer_set = true;
         return std::nullopt;
       }},
      // Read by the harvest, which names the line at fault.
      {"PICVAULT_PROFILE", "--profile", true,
       [](std::string_view text, Settings& s) -> Verdict {
         const auto path = ExpandHome(text);
         if (!path) return "is not a file: HOME is not set";
         if (HasControl(*path)) return "is not a file's name";
         // An empty text passes: "PICVAULT_PROFILE=" in the settings file selects the built-in
         // profile.
         s.profile = *path;
         return std::nullopt;
       }},
      {"PICVAULT_COOKIES", "--cookies", true, &ApplyCookies},
      {"PICVAULT_LIBRARY", "--library", true,
       [](std::string_view text, Settings& s) -> Verdict {
         // Tested before the path rules, as a URI must not go through ExpandHome. Anything else,
         // an empty text included, is taken as a file's path.
         if (text.starts_with("postgresql://") || text.starts_with("postgres://")) {
           if (HasControl(text)) return "is not a PostgreSQL URI";
           s.library = std::string(text);
           return std::nullopt;
         }
         const auto path = ExpandHome(text);
         if (!path) return "is not a file: HOME is not set";
         if (HasControl(*path)) return "is not a file's name";
         s.library = *path;
         return std::nullopt;
       },
       [](std::string_view v) { return HidePassword(v); }},
      {"PICVAULT_MACHINE", "--machine", true,
       [](std::string_view text, Settings& s) -> Verdict {
         if (text.empty() || text.size() > 100 || HasControl(text)) {
           return "is not a machine's name (1 to 100 characters, no control characters)";
         }
         s.machine = std::string(text);
         return std::nullopt;
       }},
      {"PICVAULT_ARCHIVE", "--archive", true,
       [](std::string_view text, Settings& s) -> Verdict {
         const auto path = ExpandHome(text);
         if (!path) return "is not a folder: HOME is not set";
         // Tested after the expansion, so a control character in the home folder's own path is
         // refused too.
         if (path->empty() || HasControl(*path)) return "is not a folder's name";
         s.archive = *path;
         return std::nullopt;
       }},
      NumberSetting("PICVAULT_LEASE", nullptr, 5, 86400,
                    [](long v, Settings& s) { s.lease_seconds = static_cast<int>(v); }),
      NumberSetting("PICVAULT_RETRIES", "--retries", 0, 100,
                    [](long v, Settings& s) { s.policy.retries = static_cast<int>(v); }),
      NumberSetting(
          "PICVAULT_RETRY_BASE_MS", nullptr, 0, 600000,
          [](long v, Settings& s) { s.policy.retry_base = std::chrono::milliseconds(v); }),
      NumberSetting("PICVAULT_MAX_PAGE_MB", "--max-page-mb", 1, 1 << 20,
                    [](long v, Settings& s) {
                      // Megabytes to bytes. The cast comes before the shift because the largest
                      // value, 1 << 20, becomes 2 to the power 40, too much for a 32-bit long.
                      s.policy.max_page_bytes = static_cast<std::uint64_t>(v) << 20;
                    }),
      NumberSetting(
          "PICVAULT_CONNECT_TIMEOUT", nullptr, 1, 86400,
          [](long v, Settings& s) { s.policy.connect_timeout = std::chrono::seconds(v); }),
      NumberSetting("PICVAULT_STALL_TIMEOUT", nullptr, 1, 86400,
                    [](long v, Settings& s) { s.policy.stall_timeout = std::chrono::seconds(v); }),
      {"PICVAULT_CA_FILE", "--ca-file", true, &ApplyCaFile},
      {"PICVAULT_PROXY", "--proxy", true, &ApplyProxy,
       [](std::string_view v) { return HidePassword(v); }},
      {"PICVAULT_WAIT", "--wait", false,
       [](std::string_view text, Settings& s) -> Verdict {
         const auto wait = PageWaitFromText(text);
         if (!wait) return "is not seconds or MIN-MAX seconds (such as 2, 0.5 or 1-3)";
         s.policy.page_wait = *wait;
         return std::nullopt;
       }},
      NumberSetting("PICVAULT_PHOTO_JOBS", "--photo-jobs", 1, 16,
                    [](long v, Settings& s) { s.photos.jobs = static_cast<int>(v); }),
      NumberSetting("PICVAULT_THUMBNAIL_CACHE_MB", nullptr, 0, 1 << 20,
                    [](long v, Settings& s) {
                      s.photos.thumbnail_cache_bytes = static_cast<std::uint64_t>(v) << 20;
                    }),
      NumberSetting(
          "PICVAULT_MAX_PHOTO_MB", "--max-photo-mb", 1, 1 << 20,
          [](long v, Settings& s) { s.photos.max_bytes = static_cast<std::uint64_t>(v) << 20; }),
      {"PICVAULT_PHOTO_FOLDER", nullptr, false,
       [](std::string_view text, Settings& s) -> Verdict {
         // Expanded before the test for a full path, so that "~/Pictures" is accepted.
         const auto expanded = ExpandHome(text);
         if (!expanded) return "is not a folder: HOME is not set";
         const std::string& folder = *expanded;
         if (!IsFullPath(folder) || HasControl(folder)) {
           return std::string("is not a folder's full path (") + kFullPathForms + ")";
         }
         s.photos.folder = folder;
         return std::nullopt;
       }},
      {"PICVAULT_USER_AGENT", "--user-agent", false,
       [](std::string_view text, Settings& s) -> Verdict {
         // A line break is a control character, so HasControl is what holds the value to one line.
         if (text.empty() || text.size() > 1000 || HasControl(text)) {
           return "is not one line of text (at most 1000 bytes)";
         }
         s.policy.user_agent = std::string(text);
         return std::nullopt;
       }},
  };
  return all;
}

// Fields not assigned here, such as lease_seconds, keep the initial values from their
// declarations.
Settings Defaults() {
  Settings settings;
  // A built-in host that cannot be parsed gives an empty base address, not an exception.
  settings.viewer_base = ViewerBaseFromText(PICVAULT_DEFAULT_VIEWER_HOST).value_or("");
  settings.policy.connect_timeout = std::chrono::seconds(PICVAULT_DEFAULT_CONNECT_TIMEOUT);
  settings.policy.stall_timeout = std::chrono::seconds(PICVAULT_DEFAULT_STALL_TIMEOUT);
  settings.policy.retries = PICVAULT_DEFAULT_RETRIES;
  settings.policy.retry_base = std::chrono::milliseconds(PICVAULT_DEFAULT_RETRY_BASE_MS);
  settings.policy.max_page_bytes = static_cast<std::uint64_t>(PICVAULT_DEFAULT_MAX_PAGE_MB) << 20;
  settings.policy.user_agent = "Picvault/" PICVAULT_VERSION;
  settings.photos.jobs = PICVAULT_DEFAULT_PHOTO_JOBS;
  settings.photos.max_bytes = static_cast<std::uint64_t>(PICVAULT_DEFAULT_MAX_PHOTO_MB) << 20;
  settings.photos.thumbnail_cache_bytes =
      static_cast<std::uint64_t>(PICVAULT_DEFAULT_THUMBNAIL_CACHE_MB) << 20;
  return settings;
}

// NAME=VALUE pairs of the settings file, before any section.
struct FileValues {
  // Sorted by name, so LoadSettings reports unknown names in that order, not in the file's.
  std::map<std::string, std::string> values;
  std::vector<std::string> problems;
  int bad_line = 0;  // the first line that is none of the file's kinds, if any
};

// The file's NAME=VALUE lines; blanks around either trimmed; blank lines, and lines beginning
// with '#' or ';', skipped. Nothing but those and the values of a [section] (said, and left
// out) belongs in it: the first other line is said by its number, and the rest read on.
FileValues ReadSettingsFile(const std::string& text) {
  FileValues file;
  std::string_view rest = text;
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);  // a mark of UTF-8 an editor left
  // Never set back: a section runs to the end of the file, since there is no way to leave one.
  bool in_section = false;
  // Skipped lines are counted too, so the number in a message matches what an editor shows.
  for (int number = 1; !rest.empty(); ++number) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = Trim(rest.substr(0, end));
    // The last line may have no newline. Then `end` is npos, and npos + 1 would wrap to 0, remove
    // nothing and keep the loop going for ever.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      file.problems.push_back(std::string(line) + " is not a section of settings");
      in_section = true;
      continue;
    }
    // The first equals sign divides, so a value may hold more of them: "A=b=c" gives "A" and
    // "b=c".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || Trim(line.substr(0, equals)).empty()) {
      if (file.bad_line == 0) file.bad_line = number;
      continue;
    }
    if (!in_section) {
      // A name given twice keeps its last value.
      file.values[std::string(Trim(line.substr(0, equals)))] =
          std::string(Trim(line.substr(equals + 1)));
    }
  }
  return file;
}

}  // namespace

std::string SettingsFilePath() {
  return JoinPath(PicvaultFolder(UserFolder::kConfig), "picvault.conf");
}

std::vector<std::string> AllSettingNames() {
  std::vector<std::string> names;
  for (const Setting& setting : AllSettings()) names.emplace_back(setting.name);
  return names;
}

// A missing or unreadable file is no reason to stop: the defaults, the environment and the options
// still apply. `problems` may be null; otherwise its old content is replaced.
Settings LoadSettings(std::vector<SettingProblem>* problems, const SettingOptions& options) {
  Settings settings = Defaults();
  std::vector<SettingProblem> found;
  auto said = [&found](std::string text) { found.push_back({std::move(text), false}); };
  const std::string path = SettingsFilePath();
  FileValues file;
  if (FileExists(path)) {
    try {
      file = ReadSettingsFile(ReadWholeFile(path));
    } catch (const EFileError&) {
      said(path + ": cannot be read");
    }
    if (file.bad_line > 0) {
      said(path + ": line " + std::to_string(file.bad_line) + " is not NAME=VALUE");
    }
    for (const auto& problem : file.problems) said(path + ": " + problem);
    // Unknown names need a loop of their own, because the one below goes by the table and would
    // never meet them.
    for (const auto& entry : file.values) {
      const std::string& name = entry.first;
      const auto known = std::find_if(AllSettings().begin(), AllSettings().end(),
                                      [&](const Setting& s) { return name == s.name; });
      if (known == AllSettings().end()) said(path + ": " + name + " is not a setting");
    }
  }
  // Each layer present is applied, not just the winning one, so a bad value is reported even when
  // a later one replaces it. With PICVAULT_RETRIES=5 in the file, 200 in the environment and 7 as
  // the option, 5 is set, 200 is refused and said, and 7 is the result.
  for (const Setting& setting : AllSettings()) {
    // Each layer over the one before; `where` says where a value came from.
    auto apply = [&](const std::string& where, std::string_view value) {
      const Verdict wrong = setting.apply(value, settings);
      if (!wrong) return;
      std::string text = where + setting.name + "=" + setting.shown(value) + " " + *wrong;
      if (!setting.blocking) text += "; not used";
      found.push_back({std::move(text), setting.blocking});
    };
    if (const auto in_file = file.values.find(setting.name); in_file != file.values.end()) {
      apply(path + ": ", in_file->second);
    }
    // An empty variable counts as not set, whereas an empty value in the file or an option is
    // passed on to be checked.
    if (const auto env = EnvironmentValue(setting.name); env && !env->empty()) {
      apply("environment: ", *env);
    }
    if (const auto given = options.find(setting.name); given != options.end()) {
      // Does not go through `apply`: a refused option is blocking for every setting, and the
      // message starts with the option's name, as in "--retries: 200 is not a whole number from 0
      // to 100".
      const Verdict wrong = setting.apply(given->second, settings);
      if (wrong) {
        found.push_back({std::string(setting.option ? setting.option : setting.name) + ": " +
                             setting.shown(given->second) + " " + *wrong,
                         true});
      }
    }
  }
  if (problems != nullptr) *problems = std::move(found);
  return settings;
}

std::string BlogUrl() {
  return PICVAULT_DEFAULT_BLOG_URL;
}

std::optional<std::string> ViewerBaseFromText(std::string_view text) {
  std::string scheme = "http";
  for (const std::string_view head : {"http://", "https://"}) {
    if (text.size() >= head.size() &&
        std::equal(head.begin(), head.end(), text.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        })) {
      // Drops the three characters of "://", leaving "http" or "https".
      scheme = std::string(head.substr(0, head.size() - 3));
      text.remove_prefix(head.size());
      if (text.ends_with('/')) text.remove_suffix(1);
      break;
    }
  }
  // Leaves no room for a path, query, fragment or login, so the result is scheme, host and perhaps
  // port.
  if (text.empty() || text.find_first_of("/?#@ \t\\") != std::string_view::npos ||
      HasControl(text)) {
    return std::nullopt;
  }
  // A colon promises a port: "host:" and ":80" are both refused.
  if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = text.substr(colon + 1);
    if (colon == 0 || port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
  }
  return scheme + "://" + std::string(text);
}

std::optional<PageWait> PageWaitFromText(std::string_view text) {
  // Digits with an optional fraction: no sign, no exponent, nothing that is not a time.
  auto seconds = [](std::string_view part) -> std::optional<std::chrono::milliseconds> {
    const auto dot = part.find('.');
    const std::string_view whole = part.substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view() : part.substr(dot + 1);
    // True for an empty text as well, so the test below must look for emptiness itself: ".5" has
    // no whole part and "2." no fraction, and both are refused.
    const auto digits = [](std::string_view d) {
      return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (whole.empty() || whole.size() > 5 || !digits(whole) || !digits(fraction) ||
        (dot != std::string_view::npos && fraction.empty())) {
      return std::nullopt;
    }
    // strtod needs a closing null, which a string_view does not promise, hence the copy.
    const double value = std::strtod(std::string(part).c_str(), nullptr);
    // Five digits reach 99999, so the limit of one day needs its own test; 86400 itself passes.
    if (value > 86400) return std::nullopt;
    // Rounded, because 1.005 * 1000 comes out just under 1005 in binary and cutting it off would
    // give 1004.
    return std::chrono::milliseconds(std::llround(value * 1000));
  };
  // The first dash divides. "-5" then has an empty first part, and "1-2-3" a second part of "2-3";
  // `seconds` refuses both.
  const auto dash = text.find('-');
  const auto least = seconds(text.substr(0, dash));
  // A single time is a range with equal ends: "2" gives 2000 to 2000 milliseconds, "0.5-2" gives
  // 500 to 2000.
  const auto most = dash == std::string_view::npos ? least : seconds(text.substr(dash + 1));
  if (!least || !most || *most < *least) return std::nullopt;
  return PageWait{*least, *most};
}

}  // namespace picvault
