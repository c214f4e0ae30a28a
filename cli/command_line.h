#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/harvest_engine.h"

namespace picvault::cli {

// What the command line asks for.
struct CommandLine {
  enum class Action { Harvest, Help, Version };
  Action action = Action::Harvest;
  enum class Gallery { Account, Pod, Popular, Input };
  Gallery gallery = Gallery::Account;
  std::string account;      // trimmed
  std::string input;        // --input FILE, "-" for standard input
  std::string viewer_host;  // host[:port]
  std::string output;       // --output FILE
  std::string output_dir;   // --output-dir DIR
  std::optional<int> retries;
  std::optional<int> max_page_mb;
  int max_pages = 0;
  int jobs = 4;
  Mode mode = Mode::Plain;
  bool jsonl = false;
};

// `args` without the program name; `viewer_host` is the host the settings give. A usage error
// is one line naming what is wrong.
struct UsageError {
  std::string message;
};
std::variant<CommandLine, UsageError> ParseCommandLine(const std::vector<std::string>& args,
                                                       const std::string& viewer_host);

extern const char kUsage[];

}  // namespace picvault::cli
