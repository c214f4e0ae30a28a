#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/test_platform.h"

namespace picvault::testing {

const char* const kConfigHome = "XDG_CONFIG_HOME";
const char* const kDataHome = "XDG_DATA_HOME";
const char* const kCacheHome = "XDG_CACHE_HOME";
const char* const kStateHome = "XDG_STATE_HOME";
const char* const kNowhere = "/nonexistent";

void SetEnv(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnv(const std::string& name) {
  ::unsetenv(name.c_str());
}

bool UnderWine() {
  return false;
}

std::string NoSuchFileText() {
  return std::strerror(ENOENT);
}

std::string NoSuchFolderText() {
  return std::strerror(ENOENT);
}

std::string PicvaultFolderUnder(const std::string& base) {
  return base + "/picvault";
}

int BindOnLoopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot bind on loopback");
  }
  *port = ntohs(address.sin_port);
  return fd;
}

bool Listen(int fd) {
  return ::listen(fd, 64) == 0;
}

int ListenOnLoopback(int* port) {
  const int fd = BindOnLoopback(port);
  if (!Listen(fd)) {
    ::close(fd);
    throw std::runtime_error("cannot listen on loopback");
  }
  return fd;
}

int AcceptWithin(int listener, int timeout_ms) {
  if (!Readable(listener, timeout_ms)) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

int ConnectTo(const std::string& host_port) {
  const auto colon = host_port.rfind(':');
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(host_port.c_str() + colon + 1)));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::inet_pton(AF_INET, host_port.substr(0, colon).c_str(), &address.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

long ReceiveSome(int fd, char* buffer, std::size_t size) {
  return static_cast<long>(::recv(fd, buffer, size, 0));
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool Readable(int fd, int timeout_ms) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, timeout_ms) > 0;
}

void ResetOnClose(int fd) {
  const linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

void ShutdownSocket(int fd) {
  ::shutdown(fd, SHUT_RDWR);
}

void CloseSocket(int fd) {
  ::close(fd);
}

}  // namespace picvault::testing
