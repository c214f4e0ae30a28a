#pragma once

#include <functional>
#include <stop_token>

#include "cli/command_line.h"
#include "photos/photo_saver.h"
#include "settings/settings.h"

namespace picvault::cli {

// What the library's commands work with: the command line, the settings it reads, a stop (SIGINT
// or SIGTERM) and the signal that asked for it (0: none).
struct LibraryRun {
  const CommandLine& line;
  const Settings& settings;
  std::stop_token stop;
  std::function<int()> signal;
};

// --follow, --unfollow, --following, --update-followed, --new, --history: the exit status.
int RunLibraryCommand(const LibraryRun& run);

// The result file of `account`'s harvest as the command line places it (--output,
// --output-dir, else ACCOUNT.txt in the current folder); throws EFileError for a name that can
// be no file's.
std::string ResultPathFor(const CommandLine& line, const std::string& account);

}  // namespace picvault::cli
