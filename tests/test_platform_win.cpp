#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "store/file_io.h"
#include "tests/test_platform.h"
#include "text/wide_text.h"

namespace picvault::testing {

const char* const kConfigHome = "APPDATA";
const char* const kDataHome = "LOCALAPPDATA";
const char* const kCacheHome = "LOCALAPPDATA";
const char* const kStateHome = "LOCALAPPDATA";
const char* const kNowhere = "C:\\nonexistent";

namespace {

SOCKET S(int fd) {
  return static_cast<SOCKET>(fd);
}

void StartSockets() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

}  // namespace

// Both the process's environment (which the programs it starts inherit, and which Picvault
// reads) and the C library's copy of it.
void SetEnv(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
  _wputenv_s(Wide(name).c_str(), Wide(value).c_str());
}

void UnsetEnv(const std::string& name) {
  SetEnvironmentVariableW(Wide(name).c_str(), nullptr);
  _wputenv_s(Wide(name).c_str(), L"");
}

bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::string NoSuchFileText() {
  return SystemErrorText(ERROR_FILE_NOT_FOUND);
}

std::string NoSuchFolderText() {
  return SystemErrorText(ERROR_PATH_NOT_FOUND);
}

std::string PicvaultFolderUnder(const std::string& base) {
  return base + "\\Picvault";
}

int BindOnLoopback(int* port) {
  StartSockets();
  const SOCKET fd =
      WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (fd == INVALID_SOCKET ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd != INVALID_SOCKET) ::closesocket(fd);
    throw std::runtime_error("cannot bind on loopback");
  }
  *port = ntohs(address.sin_port);
  return static_cast<int>(fd);
}

bool Listen(int fd) {
  return ::listen(S(fd), 64) == 0;
}

int ListenOnLoopback(int* port) {
  const int fd = BindOnLoopback(port);
  if (!Listen(fd)) {
    ::closesocket(S(fd));
    throw std::runtime_error("cannot listen on loopback");
  }
  return fd;
}

int AcceptWithin(int listener, int timeout_ms) {
  if (!Readable(listener, timeout_ms)) return -1;
  const SOCKET fd = ::accept(S(listener), nullptr, nullptr);
  if (fd == INVALID_SOCKET) return -1;
  SetHandleInformation(reinterpret_cast<HANDLE>(fd), HANDLE_FLAG_INHERIT, 0);
  return static_cast<int>(fd);
}

int ConnectTo(const std::string& host_port) {
  StartSockets();
  const auto colon = host_port.rfind(':');
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(std::atoi(host_port.c_str() + colon + 1)));
  const SOCKET fd =
      WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (fd == INVALID_SOCKET) return -1;
  if (::inet_pton(AF_INET, host_port.substr(0, colon).c_str(), &address.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(fd);
    return -1;
  }
  return static_cast<int>(fd);
}

long ReceiveSome(int fd, char* buffer, std::size_t size) {
  return ::recv(S(fd), buffer, static_cast<int>(size), 0);
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const int n = ::send(S(fd), data.data(), static_cast<int>(data.size()), 0);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool Readable(int fd, int timeout_ms) {
  WSAPOLLFD ready{S(fd), POLLIN, 0};
  return ::WSAPoll(&ready, 1, timeout_ms) > 0;
}

void ResetOnClose(int fd) {
  const linger hard{1, 0};
  ::setsockopt(S(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
}

void ShutdownSocket(int fd) {
  ::shutdown(S(fd), SD_BOTH);
}

void CloseSocket(int fd) {
  ::closesocket(S(fd));
}

}  // namespace picvault::testing
