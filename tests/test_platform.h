#pragma once

// What the tests need of the system besides the programs' own layers, a file per system: the
// environment and where it points the user's folders, the sockets of the tests' own servers,
// and the exit statuses of the programs they start.

#include <csignal>
#include <cstddef>
#include <string>
#include <string_view>

#ifndef SIGKILL
#define SIGKILL 9  // Windows' C library names no such signal; ChildProcess::Signal knows it
#endif

namespace picvault::testing {

void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

// The environment variables that put the user's folders elsewhere ($XDG_CONFIG_HOME and the
// like; Windows' APPDATA and LOCALAPPDATA, which hold the data, the cache and the state alike),
// and a value of them that leads nowhere.
extern const char* const kConfigHome;
extern const char* const kDataHome;
extern const char* const kCacheHome;
extern const char* const kStateHome;
extern const char* const kNowhere;
// What the system says of a path that leads nowhere: a file missing from a folder that is
// there, and a folder on the way that is missing ("No such file or directory" for both on
// POSIX systems).
std::string NoSuchFileText();
std::string NoSuchFolderText();

// Picvault's own folder under such a base: BASE/picvault; BASE\Picvault on Windows.
std::string PicvaultFolderUnder(const std::string& base);

// Whether the tests run under Wine, which sends no Ctrl+Break to a console.
bool UnderWine();

// What stops a program as the system or its user would, to let it end in order: SIGTERM; on
// Windows, Ctrl+C.
// A program of ours ends with kStoppedStatus after it (143; 130 on Windows).
#ifdef _WIN32
inline constexpr int kStopSignal = SIGINT;
inline constexpr int kStoppedStatus = 130;
#else
inline constexpr int kStopSignal = SIGTERM;
inline constexpr int kStoppedStatus = 143;
#endif

// How a program the tests started ended: its exit code, or 128 + N after signal N. A program
// killed (SIGKILL; TerminateProcess on Windows) ends with kKilled.
inline constexpr int kKilled = 128 + 9;

// Sockets, as numbers on both systems (Windows' socket handles fit). Each throws
// std::runtime_error when it cannot be made.
int ListenOnLoopback(int* port);
// A socket bound to a free loopback port, not listening yet: it refuses connections until it
// listens (Listen).
int BindOnLoopback(int* port);
bool Listen(int fd);
// A connection from `listener`, or -1 when none came within `timeout_ms`.
int AcceptWithin(int listener, int timeout_ms);
int ConnectTo(const std::string& host_port);  // -1 when it cannot
// Up to `size` bytes: how many, 0 at the end, below 0 on failure.
long ReceiveSome(int fd, char* buffer, std::size_t size);
// All of `data`; false when the peer went away.
bool SendAll(int fd, std::string_view data);
// Whether `fd` has something to read within `timeout_ms`.
bool Readable(int fd, int timeout_ms);
// Makes closing the socket reset the connection rather than end it.
void ResetOnClose(int fd);
void ShutdownSocket(int fd);
void CloseSocket(int fd);

}  // namespace picvault::testing
