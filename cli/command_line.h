#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/harvest_engine.h"
#include "settings/settings.h"

namespace picvault::cli {

// What the command line asks for.
struct CommandLine {
  enum class Action { Harvest, Help, Version };
  Action action = Action::Harvest;
  enum class Gallery { Account, Pod, Popular, Input, List };
  Gallery gallery = Gallery::Account;
  std::string account;     // trimmed
  std::string input;       // --input FILE, "-" for standard input
  std::string output;      // --output FILE
  std::string output_dir;  // --output-dir DIR
  std::string photos;      // --photos DIR: save the photos too, into DIR/ACCOUNT (or DIR)
  std::string list;        // --list FILE: the photos of a result file's addresses, no harvest
  // Options that set a setting (--viewer, --retries, --proxy, ...), by the setting's name; the
  // settings reader checks them with the values from elsewhere.
  SettingOptions settings;
  int max_pages = 0;
  int jobs = 4;
  Mode mode = Mode::Plain;
  bool jsonl = false;
  bool check = false;  // --check: look at the gallery's first pages and photo, harvest nothing
  // The library's commands; `account` names the account of those that take one.
  enum class Library { None, Follow, Unfollow, Following, UpdateFollowed, New, History, Copy };
  Library library = Library::None;
  std::int64_t every = 86400;         // --follow: its check period, seconds
  bool all = false;                   // --update-followed --all: due or not
  bool notify = false;                // --update-followed --notify
  std::optional<std::int64_t> since;  // --new --since WHEN
  std::vector<std::string> copy;      // --library-copy FROM TO
};

// `args` without the program name. A usage error is one line naming what is wrong.
struct UsageError {
  std::string message;
};
std::variant<CommandLine, UsageError> ParseCommandLine(const std::vector<std::string>& args);

extern const char kUsage[];

}  // namespace picvault::cli
