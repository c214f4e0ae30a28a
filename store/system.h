#pragma once

#include <optional>
#include <string>

namespace picvault {

// What the system says of this process and its user; a file per system behind it.

// An environment variable's value as UTF-8; nothing when it is not set.
std::optional<std::string> EnvironmentValue(const char* name);

long ProcessId();
// Whether process `pid` of this machine is running (one that cannot be asked counts as running).
bool ProcessRunning(long pid);

// This machine's name (its host name; on Windows, its DNS host name); "" when it has none.
std::string MachineName();

// Ends the process now with `status`, running nobody's clean-up: neither this program's nor,
// on Windows, the libraries' (which would wait for threads that are already gone).
[[noreturn]] void EndProcessNow(int status);

// Makes room in the process's table of open files, while it has one thread, for the many it
// may hold at once (a lock file and a result file for each check, sockets): on Linux that
// table, once the process has threads, grows only after every processor has passed a quiet
// point, which stalls the thread that opens the file for some milliseconds each time the
// table doubles (20 ms and more here). Nothing where there is no such cost.
void MakeRoomForOpenFiles();

// Lets this thread's work wait for the process's other threads (a lower priority of its own).
// Failing leaves it as it was.
void GiveWayToOtherWork();

// The user's folders that Picvault keeps its own things in, without a separator at the end:
//   kConfig: the settings file ($XDG_CONFIG_HOME/picvault, ~/.config/picvault; %APPDATA%\Picvault)
//   kData: the library and an installed program's files ($XDG_DATA_HOME/picvault,
//          ~/.local/share/picvault; %LOCALAPPDATA%\Picvault)
//   kCache: the thumbnail cache ($XDG_CACHE_HOME/picvault, ~/.cache/picvault;
//           %LOCALAPPDATA%\Picvault)
//   kState: the windows' state ($XDG_STATE_HOME/picvault, ~/.local/state/picvault;
//           %LOCALAPPDATA%\Picvault)
enum class UserFolder { kConfig, kData, kCache, kState };
std::string PicvaultFolder(UserFolder kind);

// The user's home folder ($HOME; %USERPROFILE%), "" when there is none.
std::string HomeFolder();

// Whether `path` is a full path, from a root of the system's (/...; C:\... or \\server\... on
// Windows), and how such paths look, for messages.
bool IsFullPath(const std::string& path);
extern const char* const kFullPathForms;

// `folder` and `name` joined by the system's separator.
std::string JoinPath(const std::string& folder, const std::string& name);
// `folder` ending in a separator ('/' or, on Windows, '\'), one added when it has none.
std::string WithSeparator(std::string folder);

}  // namespace picvault
