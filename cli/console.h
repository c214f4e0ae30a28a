#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace picvault::cli {

// The console side of picvault-cli, a file per system behind it.

// The program's arguments as UTF-8 (on Windows, from its command line as the system keeps it,
// not as the code page can say it).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Readies the standard streams, once at start: on Windows a console shows UTF-8, and what is
// written goes out byte for byte (no CR before each LF), as on Linux.
void PrepareStandardStreams();

// Whole texts in one write each; a reader that went away is no reason to stop.
void WriteStandardOutput(std::string_view text);
void WriteStandardError(std::string_view text);
// Whether standard error is a terminal, which shows a live line.
bool StandardErrorIsTerminal();

// The signals that stop a run: SIGINT and SIGTERM on POSIX systems, taken by a thread of their
// own; on Windows, Ctrl+C and Ctrl+Break as SIGINT, a closed console window (and the user
// logging off, the system shutting down) as SIGTERM. The first stops every harvest; a second
// SIGINT ends the process at once (exit 130).
class StopOnSignal {
 public:
  StopOnSignal();  // before any other thread exists
  std::stop_token token() const;
  int received() const;  // the signal's number (2, 15), 0 before one came

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace picvault::cli
